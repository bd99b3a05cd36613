// The rule sounds: built-in tones and uploaded clips.

export const SOUNDS = Object.freeze(
  [
    { id: "none", label: "No sound" },
    { id: "pop", label: "Pop" },
    { id: "jump", label: "Jump" },
    { id: "chime", label: "Chime" },
    { id: "impact", label: "Impact" },
    { id: "custom", label: "Custom clip" },
  ].map(Object.freeze),
);

const SOUND_NOTES = Object.freeze({
  pop: { wave: "sine", notes: [540] },
  jump: { wave: "sine", notes: [360, 620] },
  chime: { wave: "sine", notes: [660, 880, 1100] },
  impact: { wave: "sawtooth", notes: [130, 90] },
});

let soundContext = null;

export function playSound(sound, volume = 60, asset = "") {
  try {
    if (typeof sound !== "string" || sound === "" || sound === "none") return;
    // Volumes come from stored rules too; anything that is not a number plays at the default.
    const percent = typeof volume === "number" && Number.isFinite(volume) ? volume : 60;
    const level = Math.min(1, Math.max(0, percent / 100));
    if (sound === "custom") {
      if (typeof asset !== "string" || !/^[0-9A-Fa-f-]{36}$/.test(asset)) return;
      const clip = new Audio("/api/sounds/" + asset);
      clip.volume = level;
      const playing = clip.play();
      if (playing && typeof playing.catch === "function") playing.catch(() => {});
      return;
    }
    if (!Object.hasOwn(SOUND_NOTES, sound)) return;
    soundContext ||= new AudioContext();
    const ctx = soundContext;
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    const { wave, notes } = SOUND_NOTES[sound];
    const now = ctx.currentTime;
    notes.forEach((frequency, i) => {
      const t = now + i * 0.075;
      const oscillator = ctx.createOscillator();
      const gain = ctx.createGain();
      oscillator.type = wave;
      oscillator.frequency.setValueAtTime(frequency, t);
      gain.gain.setValueAtTime(level * 0.2, t);
      gain.gain.exponentialRampToValueAtTime(0.001, t + 0.18);
      oscillator.connect(gain).connect(ctx.destination);
      oscillator.start(t);
      oscillator.stop(t + 0.19);
    });
  } catch {
    // The audio context may be refused until the user has interacted with the page.
  }
}

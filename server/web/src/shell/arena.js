// The arena game's panel: its set-up and match status, polled while it runs, and its settings.

import { $, animateOnlyInView, asObject, isObject, show, text } from "../dom.js";
import { errorText, request } from "../request.js";
import { finite } from "./dashboard.js";
import { state } from "./state.js";
import { storage } from "./storage.js";

const ARENA_POLL_MS = 2000;

// The arena game's two settings. The game server keeps them only in memory, so the page
// remembers them and puts them back whenever the server reports something else.
const SETTINGS = [
  {
    key: "safeHp",
    field: "safe-hp",
    storageKey: "vantorelle-safe-hp",
    min: 1000,
    max: 16000000,
    fallback: 1000000,
    presets: [
      ["100K", 100000],
      ["500K", 500000],
      ["1M", 1000000],
      ["5M", 5000000],
      ["16M", 16000000],
    ],
    range: "a whole number from 1,000 to 16,000,000",
    confirmation: (value) => "Safe health set to " + value.toLocaleString() + ".",
  },
  {
    key: "matchMinutes",
    field: "match-min",
    storageKey: "vantorelle-match-minutes",
    min: 5,
    max: 45,
    fallback: 5,
    presets: [5, 10, 15, 20, 30, 45].map((minutes) => [String(minutes), minutes]),
    range: "a whole number of minutes from 5 to 45",
    confirmation: (value) => "Matches last " + value + " minutes, starting with the next one.",
  },
];

function matchState(server) {
  if (server.ready === true) return "Heist running";
  if (server.inMatch !== true) return "In the lobby";
  return server.heist === true ? "Starting…" : "Not Heist";
}

export const arena = {
  timer: null,
  // Raised at every stop, so that a status asked for before it is not shown after it.
  generation: 0,
  asking: false,
  // Per setting: the remembered value and whether a request for it is still running.
  values: {},
  sending: {},

  stopPolling() {
    if (arena.timer !== null) clearInterval(arena.timer);
    arena.timer = null;
    arena.generation += 1;
    arena.asking = false;
  },

  startPolling(game) {
    arena.stopPolling();
    const id = text(game.id);
    const generation = arena.generation;
    const tick = async () => {
      if (!state.selected || state.selected.id !== id) {
        arena.stopPolling();
        return;
      }
      // A slow game server must not pile up status requests; the next tick asks again.
      if (arena.asking) return;
      arena.asking = true;
      try {
        const reply = await request("GET", "/api/games/" + encodeURIComponent(id) + "/status");
        if (generation === arena.generation && reply.status === 200) arena.showStatus(reply.data);
      } catch {
        // Silent: the next tick asks again.
      } finally {
        if (generation === arena.generation) arena.asking = false;
      }
    };
    tick();
    arena.timer = setInterval(tick, ARENA_POLL_MS);
  },

  showStatus(status) {
    const setup = asObject(status.setup);
    const setupError = text(setup.error);
    $("emulator-step").textContent = setupError ? "Could not start the game" : text(setup.step) || "Getting ready…";

    const progress = typeof setup.progress === "number" && Number.isFinite(setup.progress) ? setup.progress : null;
    const bar = $("emulator-bar");
    const sliding = setup.busy === true && progress === null;
    $("emulator-progress").classList.toggle("busy", sliding);
    if (sliding) {
      bar.style.width = "";
    } else {
      const ready = setup.ready === true ? 100 : 0;
      const percent = progress === null ? ready : Math.round(progress * 100);
      bar.style.width = Math.min(100, Math.max(0, percent)) + "%";
    }

    let errorLine = setupError;
    show($("emulator-retry"), setupError !== "");
    const server = status.server;
    if (isObject(server) && text(server.error) !== "") {
      show($("emulator-match"), false);
      errorLine = server.error;
    } else if (isObject(server)) {
      arena.showMatch(server);
      arena.restoreSettings(server);
    }
    $("emulator-error").textContent = errorLine;
    show($("emulator-error"), errorLine !== "");
  },

  showMatch(server) {
    show($("emulator-match"), true);
    $("emulator-game").textContent = server.online === true ? text(server.name) || "Online" : "Not connected yet";
    $("emulator-state").textContent = matchState(server);
    const count = (value) => String(finite(value, 0));
    $("emulator-robots").textContent = count(server.robots);
    $("emulator-queued").textContent = count(server.queued);
  },

  // Only a number that differs counts: a status without the settings must not cost a
  // game-server call at every poll.
  restoreSettings(server) {
    for (const setting of SETTINGS) {
      const reported = server[setting.key];
      if (typeof reported === "number" && reported !== arena.values[setting.key]) arena.send(setting, false);
    }
  },

  remembered(setting) {
    const stored = storage.get(setting.storageKey);
    const value = stored === null || stored.trim() === "" ? NaN : Number(stored);
    return arena.inRange(setting, value) ? value : setting.fallback;
  },

  inRange: (setting, value) => Number.isInteger(value) && value >= setting.min && value <= setting.max,

  note(setting, message, bad) {
    const note = $(setting.field + "-note");
    note.textContent = message;
    note.classList.toggle("bad", bad);
  },

  showValue(setting, value) {
    $(setting.field).value = String(value);
    for (const button of $(setting.field + "-presets").children) {
      const chosen = Number(button.dataset.value) === value;
      button.classList.toggle("chosen", chosen);
      button.setAttribute("aria-pressed", String(chosen));
    }
  },

  apply(setting, raw) {
    const textValue = String(raw).trim();
    const value = textValue === "" ? NaN : Number(textValue);
    if (!arena.inRange(setting, value)) {
      arena.note(setting, "Enter " + setting.range + ".", true);
      return;
    }
    arena.values[setting.key] = value;
    storage.set(setting.storageKey, String(value));
    arena.showValue(setting, value);
    arena.send(setting, true);
  },

  async send(setting, byUser) {
    if (arena.sending[setting.key]) return;
    arena.sending[setting.key] = true;
    const value = arena.values[setting.key];
    let failure = "";
    try {
      const reply = await request("POST", "/api/games/qorva-stars/settings", { [setting.key]: value });
      if (reply.status !== 200) failure = errorText(reply.data, "The game server did not accept the change.");
    } catch {
      failure = "The game server did not accept the change.";
    } finally {
      arena.sending[setting.key] = false;
    }
    if (!byUser) return;
    if (failure) arena.note(setting, failure, true);
    else arena.note(setting, setting.confirmation(value), false);
  },

  start() {
    animateOnlyInView($("emulator-bar"));
    for (const setting of SETTINGS) {
      const presets = $(setting.field + "-presets");
      for (const [label, value] of setting.presets) {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "secondary small preset";
        button.dataset.value = String(value);
        button.textContent = label;
        button.addEventListener("click", () => arena.apply(setting, String(value)));
        presets.append(button);
      }
      const field = $(setting.field);
      field.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        arena.apply(setting, field.value);
      });
      $(setting.field + "-apply").addEventListener("click", () => arena.apply(setting, field.value));
      arena.values[setting.key] = arena.remembered(setting);
      arena.showValue(setting, arena.values[setting.key]);
    }
  },
};

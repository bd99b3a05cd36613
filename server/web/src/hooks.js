// The two page scripts run in scopes of their own and meet only through these members of
// window (and the "vantorelle:*" window events that `raise` sends). The shell publishes its
// state record, its send and its dialog; the editor reads the record (and writes the live
// handle into it), and publishes its sound player, which the shell uses for the sound of an
// accepted action, and its overlay-size loader.

import { isObject } from "./dom.js";

// ---- the shell's side

export function publishShell(state, send, dialog) {
  window.VantorelleState = state;
  window.VantorelleDialog = dialog;
  window.VantorelleSend = send;
}

export function playActionSound(sound, volume, asset) {
  if (typeof window.VantorellePlaySound === "function") window.VantorellePlaySound(sound, volume, asset);
}

// ---- the editor's side

export function publishEditor(playSound, loadSizes) {
  window.VantorellePlaySound = playSound;
  window.VantorelleLoadSizes = loadSizes;
}

export const shellState = () => (isObject(window.VantorelleState) ? window.VantorelleState : {});
export const sendToShell = (message) => window.VantorelleSend(message);
export const shellDialog = (...args) => window.VantorelleDialog(...args);
export const playRuleSound = (sound, volume, asset) => window.VantorellePlaySound(sound, volume, asset);

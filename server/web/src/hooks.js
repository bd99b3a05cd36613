// The two page scripts run in scopes of their own and meet only through these members of
// window (and the "vantorelle:*" window events that `raise` sends). The shell publishes its
// state record, its send, its dialog and its going live; the editor reads the record (and
// goes live through the shell, which keeps the handle), and publishes its sound player, which
// the shell uses for the sound of an accepted action, and its overlay-size loader.

import { isObject } from "./dom.js";

// ---- the shell's side

export function publishShell(state, send, dialog, goLive) {
  window.VantorelleState = state;
  window.VantorelleDialog = dialog;
  window.VantorelleSend = send;
  window.VantorelleGoLive = goLive;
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
export const goLiveInShell = (typed) => window.VantorelleGoLive(typed);
export const playRuleSound = (sound, volume, asset) => window.VantorellePlaySound(sound, volume, asset);

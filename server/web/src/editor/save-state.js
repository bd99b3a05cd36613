// The save-state line and the New and Save buttons.

import { $ } from "../dom.js";
import { editor } from "./record.js";

export function writeSaveState(text) {
  $("ax-save-state").textContent = text;
}

export function renderButtons() {
  $("ax-new").disabled = !editor.loaded;
  $("ax-save").disabled = !editor.loaded || editor.saving;
  $("ax-save").classList.toggle("dirty", editor.dirty);
}

export function markDirty() {
  editor.dirty = true;
  editor.changes += 1;
  writeSaveState("Unsaved changes");
  renderButtons();
}

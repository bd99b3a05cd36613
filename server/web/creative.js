// Actions & overlays: the actions editor, the card libraries and pictures, the overlay preview,
// sounds and uploads. The script runs once, in its own scope, and reaches the shell only through
// window.VantorelleState, VantorelleSend, VantorelleDialog and the "vantorelle:*" window events.
"use strict";
(() => {
  // ---- actions editor ----
  // ---- end of actions editor ----

  // ---- card libraries and card pictures ----
  // ---- end of card libraries and card pictures ----

  // ---- overlay preview and export, sounds, uploads ----
  // ---- end of overlay preview and export, sounds, uploads ----
})();

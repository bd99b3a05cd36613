// Actions & overlays: the actions editor, card libraries and overlay preview live here. They
// plug into the shell through window.VantorelleState, VantorelleSend and VantorelleDialog and
// the "vantorelle:*" window events; until they arrive this script only loads.
"use strict";

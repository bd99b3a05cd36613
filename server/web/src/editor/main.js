// Starts the actions editor and the overlay controls.

import { publishEditor } from "../hooks.js";
import { drawRuleList } from "./drawing.js";
import { loadOverlaySizes, wireOverlay } from "./overlay.js";
import { watchPresses } from "./presses.js";
import { playSound } from "./sounds.js";
import { wire } from "./wiring.js";

watchPresses();
wire();
wireOverlay(drawRuleList);
publishEditor(playSound, loadOverlaySizes);

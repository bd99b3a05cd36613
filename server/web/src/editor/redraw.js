// The editor's drawing reads nearly every other editor module, and many of those change what
// it shows: they ask for the whole editor to be drawn again through this hook, which the
// wiring sets to the drawing's own function, so that their imports point only downward.

let drawEverything = null;

export function setRedraw(draw) {
  drawEverything = draw;
}

export function redraw() {
  drawEverything();
}

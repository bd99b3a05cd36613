// A field's change event comes when the field loses focus, and that is often the press of the
// pointer on a tile or a rule: redrawing then would take the element from under the pointer,
// and the press would never become its click. A redraw asked for during a press waits until
// the press has ended in its click (or ended without one).

let pressing = false;
let waiting = null;

function flush() {
  const draw = waiting;
  waiting = null;
  if (draw) draw();
}

export function watchPresses() {
  window.addEventListener("pointerdown", () => {
    pressing = true;
  }, true);
  const release = () => {
    if (!pressing) return;
    pressing = false;
    if (!waiting) return;
    // The click, if the press makes one, reaches the window last; a press that ends without
    // one (released outside the page, or cancelled) is drawn for on the next turn.
    window.addEventListener("click", flush, { once: true });
    setTimeout(flush, 0);
  };
  window.addEventListener("pointerup", release, true);
  window.addEventListener("pointercancel", release, true);
}

export function redrawAfterPress(draw) {
  if (pressing) waiting = draw;
  else draw();
}

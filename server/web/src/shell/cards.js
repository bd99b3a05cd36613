// The sign-in screen's cards: one shown at a time, its error lines cleared.

import { $, show } from "../dom.js";

const CARDS = ["login-form", "signup-form", "verify-form", "forgot-form"];
const ERRORS = ["login-error", "signup-error", "verify-error", "forgot-error"];

export function showCard(id, focus = true) {
  for (const card of CARDS) show($(card), card === id);
  for (const line of ERRORS) $(line).textContent = "";
  if (focus) {
    const first = $(id).querySelector("input:not([readonly])");
    if (first) first.focus();
  }
}

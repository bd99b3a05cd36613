// The studio's views and the navigation between them. What a view does when it is shown is
// registered with `onShow` by the wiring, so the views it loads sit above this module.

import { $, show } from "../dom.js";

const TITLES = {
  dashboard: "Dashboard",
  games: "Games",
  playing: "Now playing",
  creative: "Actions & overlays",
  settings: "Settings",
};

const shownHandlers = new Map();
let current = "dashboard";

export function onShow(view, handler) {
  if (!shownHandlers.has(view)) shownHandlers.set(view, []);
  shownHandlers.get(view).push(handler);
}

export function showPage(name) {
  const view = name === "actions" ? "playing" : name;
  if (!Object.hasOwn(TITLES, view)) return;
  for (const page of Object.keys(TITLES)) show($("page-" + page), page === view);
  for (const element of document.querySelectorAll("[data-page]")) {
    const active = element.dataset.page === view || (element.dataset.page === "actions" && view === "playing");
    element.classList.toggle("active", active);
    if (active) element.setAttribute("aria-current", "page");
    else element.removeAttribute("aria-current");
  }
  $("page-title").textContent = TITLES[view];
  // A new view opens at its top, its title and the account's buttons in sight, however far
  // down the last one was scrolled.
  if (view !== current) window.scrollTo({ top: 0, left: 0, behavior: "instant" });
  current = view;
  for (const handler of shownHandlers.get(view) ?? []) handler();
}

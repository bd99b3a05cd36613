// The studio's views and the navigation between them.

import { $, raise, show } from "../dom.js";
import { loadGames } from "./game-views.js";
import { state } from "./state.js";

const TITLES = {
  dashboard: "Dashboard",
  games: "Games",
  playing: "Now playing",
  creative: "Actions & overlays",
  settings: "Settings",
};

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
  if (view === "creative") raise("vantorelle:creative");
  if (view === "games" && state.account) loadGames();
}

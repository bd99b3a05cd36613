// Loading the catalogue and wiring the Games and Now playing views.

import { $, show } from "../dom.js";
import { failureText } from "../request.js";
import { arena } from "./arena.js";
import { games, isArena, play } from "./games.js";
import { state } from "./state.js";

const CATALOG_REFRESH_MS = 60000;

export function startGamesViews() {
  arena.start();
  games.startTestName();
  $("game-search").addEventListener("input", () => games.render());
  $("game-stop").addEventListener("click", () => games.stop());
  $("game-reload").addEventListener("click", () => games.reload());
  $("game-fullscreen").addEventListener("click", () => games.fullscreen());
  $("exit-fullscreen").addEventListener("click", () => {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  });
  document.addEventListener("fullscreenchange", () => show($("exit-fullscreen"), document.fullscreenElement !== null));
  $("emulator-retry").addEventListener("click", () => {
    if (state.selected && isArena(state.selected)) play(state.selected);
  });
  setInterval(() => {
    if (state.account && state.link === "online") loadGames();
  }, CATALOG_REFRESH_MS);
}

// Loads that overlap share one request; a fresh one (the catalogue changed) waits for it and
// then asks again.
let gamesLoading = null;

export function loadGames(fresh = false) {
  if (gamesLoading && fresh) {
    return gamesLoading.then(() => {
      state.gamesSignature = undefined;
      return loadGames();
    });
  }
  if (gamesLoading) return gamesLoading;
  gamesLoading = games
    .load()
    .catch((failure) => games.showFailure(failureText(failure)))
    .finally(() => {
      gamesLoading = null;
    });
  return gamesLoading;
}

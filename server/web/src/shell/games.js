// The games library (grid, covers, search) and Now playing (the running game, its test actions).

import { $, asObject, raise, show, text } from "../dom.js";
import { errorText, failureText, request } from "../request.js";
import { arena } from "./arena.js";
import { drawWaiting, feed } from "./dashboard.js";
import { dialog } from "./dialog.js";
import { notice } from "./notice.js";
import { send } from "./socket.js";
import { state } from "./state.js";
import { storage } from "./storage.js";
import { showPage } from "./views.js";

const SENT_MARK_MS = 500;
const DEFAULT_TEST_NAME = "Vantorelle";

const gameTitle = (game) => text(game.title) || text(game.id);
const gameLine = (game) => text(game.tagline) || text(game.description);
export const isArena = (game) => game.kind === "emulator";

// The catalogue is a list of games, or an object whose `games` member is that list.
function catalogList(value) {
  if (Array.isArray(value)) return value;
  const games = asObject(value).games;
  return Array.isArray(games) ? games : [];
}

function gridNote(message) {
  const note = document.createElement("p");
  note.className = "grid-note";
  note.textContent = message;
  return note;
}

export const games = {
  // Cover elements by game id and cover version: made once, moved by every rebuild, so a
  // search or a refresh never downloads a picture again.
  covers: new Map(),

  coverFallback() {
    const block = document.createElement("div");
    block.className = "game-cover-fallback";
    block.setAttribute("aria-hidden", "true");
    block.textContent = "✦";
    return block;
  },

  cover(game) {
    const id = text(game.id);
    if (id === "") return games.coverFallback();
    const key = JSON.stringify([id, state.coverVersion]);
    const cached = games.covers.get(key);
    if (cached) return cached;
    const image = document.createElement("img");
    image.className = "game-cover";
    image.alt = gameTitle(game) + " cover";
    image.decoding = "async";
    // A cover is fetched once its card is about to be seen, not while the view is hidden.
    image.loading = "lazy";
    image.addEventListener(
      "error",
      () => {
        const block = games.coverFallback();
        if (image.isConnected) image.replaceWith(block);
        games.covers.set(key, block);
      },
      { once: true },
    );
    image.src = "/api/games/" + encodeURIComponent(id) + "/cover?v=" + state.coverVersion;
    games.covers.set(key, image);
    return image;
  },

  // Covers of an older version are never asked for again.
  dropOldCovers() {
    for (const key of games.covers.keys()) {
      if (JSON.parse(key)[1] !== state.coverVersion) games.covers.delete(key);
    }
  },

  card(game, placed) {
    // A game listed twice still gets a cover on both cards: an element stands in one place only.
    let cover = games.cover(game);
    if (placed.has(cover)) cover = cover.cloneNode(true);
    placed.add(cover);
    const card = document.createElement("article");
    card.className = "panel game-card";
    card.dataset.gameId = text(game.id);
    const body = document.createElement("div");
    body.className = "game-card-body";
    const badge = document.createElement("span");
    badge.className = "pill game-badge";
    badge.textContent = text(game.genre) || text(game.kind) || "Game";
    const title = document.createElement("h3");
    title.textContent = gameTitle(game);
    const line = document.createElement("p");
    line.className = "muted";
    line.textContent = gameLine(game);
    const button = document.createElement("button");
    button.type = "button";
    if (game.playable === true) {
      button.className = "primary";
      button.textContent = "Play game";
      button.addEventListener("click", () => play(game));
    } else {
      button.className = "secondary";
      button.textContent = "Coming soon…";
      button.disabled = true;
    }
    body.append(badge, title, line, button);
    card.append(cover, body);
    return card;
  },

  render() {
    games.dropOldCovers();
    const search = $("game-search").value.trim().toLowerCase();
    const matches = state.games
      .map(asObject)
      .filter((game) => [text(game.title), text(game.description), text(game.genre)].join(" ").toLowerCase().includes(search));
    $("game-count").textContent = matches.length + " games";
    const grid = $("game-grid");
    if (matches.length === 0) {
      grid.replaceChildren(gridNote("No games match your search."));
    } else {
      const placed = new Set();
      grid.replaceChildren(...matches.map((game) => games.card(game, placed)));
    }
  },

  showFailure(message) {
    if (state.games.length === 0) $("game-grid").replaceChildren(gridNote(message));
  },

  async load() {
    const reply = await request("GET", "/api/catalog");
    if (reply.status !== 200) throw new Error("Game catalog unavailable.");
    const list = catalogList(reply.value);
    const signature = JSON.stringify(list);
    if (signature === state.gamesSignature) return;
    state.games = list;
    state.gamesSignature = signature;
    games.render();
    raise("vantorelle:catalog");
  },

  // ---- the running game

  setTitles(game) {
    $("selected-name").textContent = gameTitle(game);
    $("selected-description").textContent = gameLine(game);
    $("playing-title").textContent = gameTitle(game);
    $("playing-subtitle").textContent = text(game.tagline);
  },

  // The tools show exactly while a game runs; without one, the game's buttons can do nothing.
  showTools(visible) {
    show($("playing-tools"), visible);
    show($("playing-empty"), !visible);
    for (const id of ["game-fullscreen", "game-reload", "game-stop"]) $(id).disabled = !visible;
    // The rail's feed comes into sight with the tools.
    if (visible) drawWaiting();
  },

  // Resolves to the launch reply's data, or null after the failure went to the notice line.
  async launch(game) {
    try {
      const reply = await request("POST", "/api/games/" + encodeURIComponent(text(game.id)) + "/launch");
      if (reply.status !== 200) throw new Error(errorText(reply.data, "Launch failed (" + reply.status + ")"));
      return reply.data;
    } catch (failure) {
      notice(failureText(failure));
      return null;
    }
  },

  select(game) {
    state.selected = game;
    send({ type: "select-game", game: text(game.id) });
    games.setTitles(game);
  },

  stop() {
    arena.stopPolling();
    show($("emulator-panel"), false);
    const frame = $("game-frame");
    frame.src = "about:blank";
    show(frame, true);
    request("POST", "/api/games/stop").catch(() => {});
    state.selected = null;
    games.showTools(false);
    $("playing-empty").textContent = "Open the Games page and choose a playable game.";
    $("playing-title").textContent = "No game selected";
    $("playing-subtitle").textContent = "Choose a browser game from your library.";
    games.renderActions();
  },

  reload() {
    const game = state.selected;
    if (!game) return;
    if (isArena(game)) {
      play(game);
      return;
    }
    const frame = $("game-frame");
    const address = frame.getAttribute("src");
    if (address) frame.src = address;
  },

  async fullscreen() {
    if (!state.selected) return;
    try {
      await $("game-stage").requestFullscreen();
    } catch (failure) {
      notice("Fullscreen unavailable: " + failureText(failure));
    }
  },

  // ---- test actions

  testName() {
    return $("test-name").value.trim() || DEFAULT_TEST_NAME;
  },

  actionButton(entry) {
    const id = text(entry.id);
    const button = document.createElement("button");
    button.type = "button";
    button.className = "secondary action-button";
    button.textContent = text(entry.label) || id;
    button.addEventListener("click", () => {
      const action = { type: id };
      for (const [name, value] of Object.entries(asObject(entry.fields))) if (name !== "type") action[name] = value;
      if (!send({ type: "test-action", name: games.testName(), action })) return;
      button.classList.add("sent");
      setTimeout(() => button.classList.remove("sent"), SENT_MARK_MS);
    });
    return button;
  },

  resetButton() {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "danger action-button";
    button.textContent = "Reset progress";
    button.addEventListener("click", async () => {
      const confirmed = await dialog(
        "Reset Tumblo progress?",
        "Tumblo goes back to the first level and its saved progress is erased. This cannot be undone.",
        "Reset progress",
        "Cancel",
        true,
      );
      if (!confirmed) return;
      button.disabled = true;
      try {
        const reply = await request("POST", "/api/games/tumblo/reset?name=qorva%20test");
        if (reply.status !== 200) throw new Error(errorText(reply.data, "Reset failed (" + reply.status + ")"));
        feed("Tumblo reset requested");
      } catch (failure) {
        const message = failureText(failure);
        notice(message);
        feed("Reset error · " + message);
      } finally {
        button.disabled = false;
      }
    });
    return button;
  },

  renderActions() {
    const game = state.selected;
    const buttons = $("action-buttons");
    if (!game) {
      $("action-context").textContent = "Select a game first.";
      buttons.replaceChildren();
      return;
    }
    $("action-context").textContent = gameTitle(game) + " · Send an action to the running game.";
    const entries = (Array.isArray(game.actions) ? game.actions : []).map(asObject).filter((entry) => text(entry.id) !== "");
    const children = entries.map(games.actionButton);
    if (game.id === "tumblo") children.push(games.resetButton());
    if (children.length === 0) {
      const note = document.createElement("p");
      note.className = "muted";
      note.textContent = "This game has no manual test actions.";
      children.push(note);
    }
    buttons.replaceChildren(...children);
  },

  startTestName() {
    const field = $("test-name");
    const remembered = (storage.get("vantorelle-test-name") || "").trim();
    if (remembered) field.value = remembered.slice(0, 20);
    field.addEventListener("change", () => {
      if (field.value.trim() === "") field.value = DEFAULT_TEST_NAME;
      storage.set("vantorelle-test-name", field.value.trim());
    });
  },
};

async function playWeb(game) {
  arena.stopPolling();
  show($("emulator-panel"), false);
  show($("game-frame"), true);
  const reply = await games.launch(game);
  if (!reply) return;
  const launchPath = text(reply.launchPath);
  if (!launchPath.startsWith("/api/play/")) {
    notice("Invalid game launch response.");
    return;
  }
  games.select(game);
  games.showTools(true);
  $("game-frame").src = launchPath;
  games.renderActions();
  showPage("playing");
}

async function playArena(game) {
  if (!(await games.launch(game))) return;
  games.select(game);
  const frame = $("game-frame");
  frame.src = "about:blank";
  show(frame, false);
  show($("emulator-panel"), true);
  show($("emulator-error"), false);
  show($("emulator-retry"), false);
  games.showTools(true);
  games.renderActions();
  showPage("playing");
  arena.startPolling(game);
}

export function play(game) {
  (isArena(game) ? playArena(game) : playWeb(game)).catch((failure) => console.error(failure));
}

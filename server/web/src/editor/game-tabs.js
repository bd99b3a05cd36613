// The game tabs and opening a game's rules.

import { $, button, isObject, make, mark, nonEmpty } from "../dom.js";
import { shellDialog, shellState } from "../hooks.js";
import { errorText, request } from "../request.js";
import { cardLibrary } from "./card-library.js";
import { migrateGiftIds } from "./gifts.js";
import { loadOverlaySizes } from "./overlay.js";
import { bindingsPath, editor } from "./record.js";
import { redraw } from "./redraw.js";
import { editableRule } from "./rules.js";
import { writeSaveState } from "./save-state.js";

let visited = false;
let asking = false;
const covers = new Map();

function editableGames() {
  const games = Array.isArray(shellState().games) ? shellState().games : [];
  return games.filter((game) => isObject(game) && game.playable === true && nonEmpty(game.id) && cardLibrary(game.id).cards.length > 0);
}

// One cover element per game, made once, so that rebuilding the tabs never loads it again.
function coverOf(game) {
  if (covers.has(game.id)) return covers.get(game.id);
  const cover = make("img", "ax-game-cover");
  cover.alt = "";
  cover.decoding = "async";
  cover.addEventListener("error", () => {
    cover.remove();
    covers.set(game.id, null);
  });
  cover.src = "/api/games/" + encodeURIComponent(game.id) + "/cover";
  covers.set(game.id, cover);
  return cover;
}

// The editor's view was opened once: from then on a game is always open.
export function markVisited() {
  visited = true;
}

export function renderGameTabs(openFirst = true) {
  const games = editableGames();
  $("ax-games").replaceChildren(
    ...games.map((game) => {
      const tab = button("ax-game-tab");
      tab.setAttribute("role", "tab");
      mark(tab, game.id === editor.game);
      const cover = coverOf(game);
      if (cover) tab.append(cover);
      tab.append(make("span", "", nonEmpty(game.title) ? game.title : game.id));
      tab.addEventListener("click", () => {
        if (game.id !== editor.game) openGame(game.id);
      });
      return tab;
    }),
  );
  if (openFirst && visited && games.length > 0 && !games.some((game) => game.id === editor.game)) openGame(games[0].id);
}

export async function openGame(id) {
  if (asking) return;
  if (editor.dirty) {
    asking = true;
    let discard;
    try {
      discard = await shellDialog(
        "Discard unsaved actions?",
        "You changed actions for this game without saving. Switching games will throw those changes away.",
        "Discard changes",
        "Keep editing",
        true,
      );
    } finally {
      asking = false;
    }
    if (!discard) {
      renderGameTabs(false);
      return;
    }
  }
  const opened = ++editor.opened;
  Object.assign(editor, { game: id, rules: [], selected: null, cardTab: "All", dirty: false, loaded: false });
  loadOverlaySizes();
  renderGameTabs(false);
  redraw();
  writeSaveState("Loading…");
  let reply;
  try {
    reply = await request("GET", bindingsPath(id));
  } catch {
    reply = { status: 0, data: {} };
  }
  if (opened !== editor.opened) return;
  if (reply.status !== 200 || !Array.isArray(reply.data.bindings)) {
    writeSaveState(errorText(reply.data, "Could not load your actions."));
    return;
  }
  editor.rules = reply.data.bindings.filter(isObject).map(editableRule);
  editor.selected = editor.rules[0] || null;
  editor.loaded = true;
  writeSaveState("");
  migrateGiftIds();
  redraw();
}

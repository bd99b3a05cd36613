// What the shell does with each of the program's session messages.

import { raise, text } from "../dom.js";
import { applyAvailability } from "./availability.js";
import { setConnection } from "./banners.js";
import { onAction, onControlError, onLiveEvent, onSourceStatus } from "./dashboard.js";
import { loadGames } from "./game-views.js";
import { applyLink, showSignedOut } from "./link-state.js";
import { onMessage, send } from "./socket.js";
import { state } from "./state.js";

function onWelcome(message) {
  // Only the members a welcome carries replace what is known: the local socket's own welcome
  // has none, and must not lift a maintenance lock on every reconnect.
  const availability = { ...state.availability };
  if (Object.hasOwn(message, "maintenance")) availability.maintenance = message.maintenance;
  if (Object.hasOwn(message, "update")) availability.update = message.update;
  state.availability = availability;
  applyAvailability();
  setConnection(true, "Vantorelle connected");
  if (state.locked) return;
  if (state.selected) send({ type: "select-game", game: state.selected.id });
  if (state.liveHandle) send({ type: "connect", username: state.liveHandle });
  else if (state.testMode) send({ type: "use-mock" });
}

export function wireMessages() {
  onMessage("relay-status", (message) => applyLink(message.link));
  onMessage("catalog-changed", () => {
    state.coverVersion += 1;
    state.gamesSignature = undefined;
    loadGames(true);
  });
  onMessage("gifts-updated", () => raise("vantorelle:gifts-updated"));
  onMessage("signed-out", (message) => showSignedOut(text(message.reason)));
  onMessage("maintenance", (message) => {
    state.availability = { ...state.availability, maintenance: message };
    applyAvailability();
  });
  onMessage("update-info", (message) => {
    state.availability = { ...state.availability, update: message };
    applyAvailability();
  });
  onMessage("welcome", onWelcome);
  onMessage("source-status", (message) => {
    onSourceStatus(message);
    raise("vantorelle:source", message);
  });
  onMessage("control-error", (message) => {
    if (message.locked !== true) onControlError(message);
  });
  onMessage("live-event", onLiveEvent);
  onMessage("action", onAction);
}

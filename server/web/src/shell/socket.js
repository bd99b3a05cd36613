// The session socket: sending, reconnecting and dispatching the program's messages.

import { isObject, raise, text } from "../dom.js";
import { applyAvailability } from "./availability.js";
import { setConnection } from "./banners.js";
import { notice, onAction, onControlError, onLiveEvent, onSourceStatus } from "./dashboard.js";
import { loadGames } from "./game-views.js";
import { applyLink, showSignedOut } from "./link-state.js";
import { state } from "./state.js";

const RECONNECT_MS = 3000;

export function send(message) {
  const socket = state.socket;
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify(message));
    return true;
  }
  notice("The live session is reconnecting automatically. Try again shortly.");
  return false;
}

export function closeSocket() {
  const socket = state.socket;
  state.socket = null;
  if (socket) socket.close();
}

export function openSocket() {
  if (!state.account) return;
  closeSocket();
  const scheme = window.location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + window.location.host + "/api/session");
  state.socket = socket;
  socket.addEventListener("message", (event) => {
    if (typeof event.data !== "string") return;
    try {
      dispatch(JSON.parse(event.data));
    } catch (failure) {
      console.error("session message dropped:", failure);
    }
  });
  socket.addEventListener("close", () => {
    if (state.socket !== socket) return;
    setConnection(false, "Connecting…");
    if (!state.account) return;
    setTimeout(() => {
      if (state.socket === socket && state.account) openSocket();
    }, RECONNECT_MS);
  });
  socket.addEventListener("error", () => {
    if (state.socket === socket) notice("Could not reach the live session. Check that the API is running.");
  });
}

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

function dispatch(message) {
  if (!isObject(message)) return;
  switch (message.type) {
    case "relay-status":
      applyLink(message.link);
      break;
    case "catalog-changed":
      state.coverVersion += 1;
      state.gamesSignature = undefined;
      loadGames(true);
      break;
    case "gifts-updated":
      raise("vantorelle:gifts-updated");
      break;
    case "signed-out":
      showSignedOut(text(message.reason));
      break;
    case "maintenance":
      state.availability = { ...state.availability, maintenance: message };
      applyAvailability();
      break;
    case "update-info":
      state.availability = { ...state.availability, update: message };
      applyAvailability();
      break;
    case "welcome":
      onWelcome(message);
      break;
    case "source-status":
      onSourceStatus(message);
      raise("vantorelle:source", message);
      break;
    case "control-error":
      if (message.locked !== true) onControlError(message);
      break;
    case "live-event":
      onLiveEvent(message);
      break;
    case "action":
      onAction(message);
      break;
    default:
      break;
  }
}

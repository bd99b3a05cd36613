// The session socket: sending, reconnecting, and handing each of the program's messages to
// the handlers registered for its type (the wiring registers them, so the features this
// socket serves sit above it).

import { isObject } from "../dom.js";
import { setConnection } from "./banners.js";
import { notice } from "./notice.js";
import { state } from "./state.js";

const RECONNECT_MS = 3000;
const handlers = new Map();

export function onMessage(type, handler) {
  if (!handlers.has(type)) handlers.set(type, []);
  handlers.get(type).push(handler);
}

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

function dispatch(message) {
  if (!isObject(message) || typeof message.type !== "string") return;
  for (const handler of handlers.get(message.type) ?? []) handler(message);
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

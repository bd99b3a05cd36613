// The offline lock: shown when the relay stays away past a short grace.

import { $, isShown, show } from "../dom.js";
import { request } from "../request.js";
import { state } from "./state.js";

const OFFLINE_GRACE_MS = 4000;
const RETRY_PAUSE_MS = 3000;
let offlineTimer = null;

export function scheduleOfflineLock(detail) {
  $("offline-detail").textContent = detail === "" || /^connecting/i.test(detail) ? "" : detail;
  if (offlineTimer !== null || isShown($("offline-lock"))) return;
  offlineTimer = setTimeout(() => {
    offlineTimer = null;
    if (state.link === "online" || !isShown($("studio"))) return;
    show($("offline-lock"), true);
    $("offline-retry").focus();
  }, OFFLINE_GRACE_MS);
}

export function cancelOfflineLock() {
  if (offlineTimer !== null) clearTimeout(offlineTimer);
  offlineTimer = null;
  show($("offline-lock"), false);
}

export async function retryRelay() {
  const button = $("offline-retry");
  button.disabled = true;
  button.textContent = "Connecting…";
  try {
    await request("POST", "/api/relay/retry");
  } catch {
    // A lost local host shows itself through the socket; Retry stays quiet.
  }
  setTimeout(() => {
    button.disabled = false;
    button.textContent = "Retry";
  }, RETRY_PAUSE_MS);
}

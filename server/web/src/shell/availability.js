// Availability: the maintenance and update lock, and the update banner.

import { $, asObject, show, text } from "../dom.js";
import { request } from "../request.js";
import { games } from "./games.js";
import { state } from "./state.js";

let pageVersion = "1.0.0";
const VERSION = /^\d+\.\d+\.\d+$/;

function isNewer(version, than) {
  if (typeof version !== "string" || !VERSION.test(version) || !VERSION.test(than)) return false;
  const a = version.split(".").map(BigInt);
  const b = than.split(".").map(BigInt);
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return a[i] > b[i];
  }
  return false;
}

function runUpdateBanner(record) {
  const banner = $("update-banner");
  const url = text(record.url);
  if (!isNewer(record.version, pageVersion) || !url.startsWith("https://")) {
    show(banner, false);
    return;
  }
  $("update-message").textContent = "Update available: v" + record.version + " (installed v" + pageVersion + ")";
  $("update-link").href = url;
  show(banner, true);
}

export async function checkUpdate() {
  try {
    const { status, data: reply } = await request("GET", "/api/update");
    if (status !== 200) return;
    if (typeof reply.current === "string" && VERSION.test(reply.current)) pageVersion = reply.current;
    const update = asObject(state.availability.update);
    runUpdateBanner(update.version ? update : reply);
  } catch {
    // The update check is a courtesy; a failure shows nothing.
  }
}

export function applyAvailability() {
  const maintenance = asObject(state.availability.maintenance);
  const update = asObject(state.availability.update);
  const wasLocked = state.locked;
  state.locked = maintenance.enabled === true || update.required === true;
  show($("app-lock"), state.locked);
  if (update.version) runUpdateBanner(update);
  if (!state.locked) return;
  const needsUpdate = update.required === true || maintenance.template === "update";
  $("app-lock-title").textContent = needsUpdate ? "Update required" : "Vantorelle is under maintenance";
  $("app-lock-text").textContent =
    update.required === true
      ? "This version of Vantorelle is no longer supported. Install the latest version to continue."
      : text(maintenance.message) || "Vantorelle is temporarily unavailable. Please try again later.";
  const address = text(update.url) || text(maintenance.updateUrl);
  const download = $("app-lock-download");
  // Only a secure address ever becomes a link: anything else (javascript:, http:) is dropped.
  if (address.startsWith("https://")) download.href = address;
  else download.removeAttribute("href");
  show(download, needsUpdate && address.startsWith("https://"));
  if (!wasLocked) {
    if (state.selected) games.stop();
    state.liveHandle = "";
    state.testMode = false;
  }
}

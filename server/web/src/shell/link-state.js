// The relay link's state as the page shows it, and the signed-out dialog.

import { raise } from "../dom.js";
import { request } from "../request.js";
import { hideLinkBanner, setConnection, setLinkBanner } from "./banners.js";
import { dialog } from "./dialog.js";
import { loadGames } from "./game-views.js";
import { linkView } from "./link-texts.js";
import { cancelOfflineLock, scheduleOfflineLock } from "./offline-lock.js";
import { state } from "./state.js";

let signedOutShown = false;
let checkingSession = false;

export function applyLink(link) {
  const view = linkView(link);
  state.link = view.name;
  if (view.connected) {
    hideLinkBanner();
    setConnection(true, view.label);
    cancelOfflineLock();
    if (state.games.length === 0) {
      state.gamesSignature = undefined;
      loadGames();
    }
    raise("vantorelle:online");
    return;
  }
  if (view.lockable) scheduleOfflineLock(view.detail);
  else cancelOfflineLock();
  setConnection(false, view.label);
  if (view.banner) setLinkBanner(view.banner.message, view.banner.warning);
  else hideLinkBanner();
  if (view.name === "signed-out") checkSession();
}

// A link that reports signed-out without a signed-out message (an expired session) would
// otherwise leave the studio reconnecting for ever: ask whether the session still stands.
async function checkSession() {
  if (!state.account || checkingSession || signedOutShown) return;
  checkingSession = true;
  try {
    const reply = await request("GET", "/api/account");
    if (reply.status !== 200 && state.account) showSignedOut("");
  } catch {
    // The local host is unreachable; the socket's own reconnect covers that.
  } finally {
    checkingSession = false;
  }
}

export async function showSignedOut(reason) {
  if (signedOutShown) return;
  signedOutShown = true;
  await dialog("You have been signed out", reason || "Your session ended. Please sign in again.", "Sign in again", "", false, "↩");
  window.location.reload();
}

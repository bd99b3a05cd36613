// Entering the studio after sign-in, and signing out.

import { $, asObject, isObject, show, text } from "../dom.js";
import { request } from "../request.js";
import { loadAccountPanel, loadDeletionStatus } from "./account.js";
import { applyAvailability, checkUpdate } from "./availability.js";
import { showCard } from "./cards.js";
import { loadGames } from "./game-views.js";
import { applyLink } from "./link-state.js";
import { closeSocket, openSocket } from "./socket.js";
import { state } from "./state.js";

export async function enterStudio(record) {
  const account = asObject(record);
  state.account = text(account.displayName) || text(account.email);
  $("account-name").textContent = state.account;
  $("account-display").textContent = state.account;
  $("account-email").textContent = text(account.email);
  showCard("login-form", false);
  show($("login-screen"), false);
  show($("studio"), true);
  openSocket();
  applyLink(account.link);
  if (state.link === "online") await loadGames();
  if (isObject(account.availability)) {
    state.availability = account.availability;
    applyAvailability();
  }
  await loadAccountPanel();
  await loadDeletionStatus();
  await checkUpdate();
}

// The page reloads even when the local host did not answer: a signed-out page must not linger.
export async function signOut() {
  state.account = "";
  closeSocket();
  try {
    await request("POST", "/api/auth/logout");
  } catch {
    // Reload regardless.
  }
  window.location.reload();
}

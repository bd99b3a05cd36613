// The shell's buttons and forms, and what its views do when shown.

import { $, raise, show } from "../dom.js";
import { cancelDeletion, confirmDeletion, requestDeletion } from "./account.js";
import { showCard } from "./cards.js";
import { disconnectSource, drawWaiting, goLive, renderFeeds, startTestMode } from "./dashboard.js";
import { busy, submit } from "./forms.js";
import { loadGames } from "./game-views.js";
import { notice } from "./notice.js";
import { cancelOfflineLock, retryRelay } from "./offline-lock.js";
import { confirmEmail, createAccount, resendCode, resetPassword, signIn } from "./sign-in.js";
import { state } from "./state.js";
import { signOut } from "./studio.js";
import { onShow, showPage } from "./views.js";

export function wire() {
  onShow("games", () => {
    if (state.account) loadGames();
  });
  onShow("creative", () => raise("vantorelle:creative"));
  onShow("dashboard", drawWaiting);
  onShow("playing", drawWaiting);
  document.addEventListener("visibilitychange", drawWaiting);

  document.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const page = target && target.closest("[data-page]");
    if (page) showPage(page.dataset.page);
    const card = target && target.closest("[data-card]");
    if (card) showCard(card.dataset.card);
  });

  submit("login-form", "login-submit", signIn);
  submit("signup-form", "signup-submit", createAccount);
  submit("verify-form", "verify-submit", confirmEmail);
  submit("forgot-form", "forgot-submit", resetPassword);
  submit("delete-step1", "delete-request", requestDeletion);
  submit("delete-step2", "delete-confirm", confirmDeletion);
  $("show-forgot").addEventListener("click", () => {
    $("forgot-email").value = $("email").value.trim();
    showCard("forgot-form");
  });
  $("resend-code").addEventListener("click", () => resendCode());
  $("cancel-deletion").addEventListener("click", () => busy($("cancel-deletion"), cancelDeletion));

  $("sign-out").addEventListener("click", () => signOut());
  $("settings-sign-out").addEventListener("click", () => $("sign-out").click());
  $("offline-retry").addEventListener("click", () => retryRelay());
  $("offline-signout").addEventListener("click", () => {
    cancelOfflineLock();
    signOut();
  });
  $("dismiss-update").addEventListener("click", () => show($("update-banner"), false));

  $("live-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const result = goLive($("handle").value);
    if (result.error) notice(result.error);
  });
  $("test-mode").addEventListener("click", startTestMode);
  $("disconnect").addEventListener("click", disconnectSource);
  $("clear-feed").addEventListener("click", () => {
    state.feed = [];
    renderFeeds();
  });
}

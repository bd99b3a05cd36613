// The account panel and account deletion.

import { $, show, text } from "../dom.js";
import { errorText, failureText, request } from "../request.js";
import { postForm } from "./forms.js";
import { applyLink } from "./link-state.js";

export async function loadAccountPanel() {
  const status = $("account-status");
  try {
    const reply = await request("GET", "/api/account");
    if (reply.status !== 200) throw new Error("Account details unavailable.");
    $("account-display").textContent = text(reply.data.displayName);
    $("account-email").textContent = text(reply.data.email);
    $("account-identity").textContent = text(reply.data.serverIdentity)
      ? "Server identity verified (fingerprint " + reply.data.serverIdentity + ")"
      : "Development build: server identity is not pinned.";
    status.textContent = "";
    applyLink(reply.data.link);
  } catch (failure) {
    status.textContent = failureText(failure);
  }
}

function showDeletion(deleteAfter) {
  const when = Number(deleteAfter);
  const date = new Date(when);
  const scheduled = deleteAfter !== null && Number.isFinite(when) && when > 0 && !Number.isNaN(date.getTime());
  if (scheduled) $("deletion-date").textContent = date.toLocaleString();
  show($("deletion-banner"), scheduled);
  show($("delete-details"), !scheduled);
}

export async function loadDeletionStatus() {
  try {
    const reply = await request("GET", "/api/account/deletion");
    if (reply.status === 200) showDeletion(reply.data.deleteAfter);
  } catch {
    // The panel stays as it is; the deletion status is read again at the next sign-in.
  }
}

export async function requestDeletion() {
  const error = $("delete-error");
  const password = $("delete-password");
  try {
    const reply = await request("POST", "/api/account/deletion/request", { password: password.value });
    if (reply.status !== 200) {
      error.textContent = errorText(reply.data, "Could not start the deletion.");
      return;
    }
    error.textContent = "";
    show($("delete-step1"), false);
    show($("delete-step2"), true);
    $("delete-code").focus();
  } catch (failure) {
    error.textContent = failureText(failure);
  } finally {
    password.value = "";
  }
}

export async function confirmDeletion() {
  const error = $("delete-error");
  const reply = await postForm(error, "/api/account/deletion/confirm", { code: $("delete-code").value }, "That code did not work.");
  if (!reply) return;
  error.textContent = "";
  $("delete-code").value = "";
  show($("delete-step2"), false);
  show($("delete-step1"), true);
  $("delete-details").open = false;
  showDeletion(reply.data.deleteAfter);
}

export async function cancelDeletion() {
  const error = $("cancel-deletion-error");
  error.textContent = "";
  let reply;
  try {
    reply = await request("POST", "/api/account/deletion/cancel", {});
  } catch {
    return;
  }
  if (reply.status !== 200) {
    error.textContent = errorText(reply.data, "Could not cancel. Try again.");
    return;
  }
  show($("deletion-banner"), false);
  show($("delete-details"), true);
}

// Sign-in and account forms: one request at a time, failures shown on the form's own line.

import { $ } from "../dom.js";
import { errorText, failureText, request } from "../request.js";

// POSTs a form's request; on any failure shows its reason in `error` and gives null.
export async function postForm(error, url, body, fallback) {
  let reply;
  try {
    reply = await request("POST", url, body);
  } catch (failure) {
    error.textContent = failureText(failure);
    return null;
  }
  if (reply.status !== 200) {
    error.textContent = errorText(reply.data, fallback);
    return null;
  }
  return reply;
}

// Runs a form step with its button disabled, whatever happens.
export async function busy(button, step) {
  button.disabled = true;
  try {
    await step();
  } finally {
    button.disabled = false;
  }
}

export function submit(formId, buttonId, step) {
  $(formId).addEventListener("submit", (event) => {
    event.preventDefault();
    const button = $(buttonId);
    if (button.disabled) return;
    busy(button, step).catch((failure) => console.error(failure));
  });
}

// The sign-in cards: sign in, create an account, confirm the email, reset the password.

import { $, asObject, isShown, show, sleep } from "../dom.js";
import { errorText, request } from "../request.js";
import { showCard } from "./cards.js";
import { postForm } from "./forms.js";
import { enterStudio } from "./studio.js";

let pendingEmail = "";

function showVerify(address, error) {
  pendingEmail = address;
  $("verify-address").textContent = address;
  $("verify-code").value = "";
  showCard("verify-form");
  $("verify-error").textContent = error;
}

const LINK_POLL_MS = 400;
const LINK_POLLS = 12;

// The account summary, or null when it could not be read (network failure, not JSON).
export async function readAccount() {
  try {
    const reply = await request("GET", "/api/account");
    return reply.json ? reply : null;
  } catch {
    return null;
  }
}

export async function signIn() {
  const email = $("email").value.trim();
  const error = $("login-error");
  let reply;
  try {
    reply = await request("POST", "/api/auth/login", {
      email,
      password: $("password").value,
      remember_me: $("remember-me").checked,
    });
  } catch {
    error.textContent = "Sign in failed.";
    return;
  }
  if (reply.status === 409) {
    $("password").value = "";
    showVerify(email, errorText(reply.data, ""));
    return;
  }
  if (reply.status !== 200) {
    error.textContent = errorText(reply.data, "Sign in failed.");
    return;
  }
  $("password").value = "";
  let account = await readAccount();
  for (let poll = 0; poll < LINK_POLLS && account && account.status === 200; poll++) {
    if (asObject(account.data.link).state !== "connecting") break;
    await sleep(LINK_POLL_MS);
    account = await readAccount();
  }
  if (!account || account.status !== 200) {
    error.textContent = "Sign in failed.";
    return;
  }
  enterStudio(account.data);
}

const codePoints = (value) => [...value].length;

export async function createAccount() {
  const emailField = $("signup-email");
  const email = emailField.value.trim();
  const password = $("signup-password").value;
  const error = $("signup-error");
  const check = [
    [!emailField.checkValidity() || email === "", "Enter a valid email address."],
    [codePoints(password) < 10, "Your password needs at least 10 characters."],
    [password !== $("signup-password2").value, "The two passwords do not match."],
    [!$("signup-terms").checked, "Please accept the Terms of Service and Privacy Policy."],
    [!$("signup-age").checked, "You must be 18 or older to use Vantorelle."],
  ].find(([failed]) => failed);
  if (check) {
    error.textContent = check[1];
    return;
  }
  error.textContent = "";
  const body = {
    email,
    password,
    acceptTerms: true,
    ageConfirmed: true,
    marketing: $("signup-marketing").checked,
  };
  const reply = await postForm(error, "/api/auth/register", body, "Could not create the account.");
  if (!reply) return;
  $("signup-password").value = "";
  $("signup-password2").value = "";
  $("email").value = email;
  showVerify(email, "");
}

export async function confirmEmail() {
  const error = $("verify-error");
  const reply = await postForm(error, "/api/auth/verify-email", { email: pendingEmail, code: $("verify-code").value }, "That code did not work.");
  if (!reply) return;
  $("email").value = pendingEmail;
  showCard("login-form", false);
  $("login-intro").textContent = "Email confirmed. Sign in to continue.";
  $("password").focus();
}

export async function resendCode() {
  let reply;
  try {
    reply = await request("POST", "/api/auth/resend-code", { email: pendingEmail });
  } catch {
    return;
  }
  $("verify-error").textContent =
    reply.status === 200 ? "A new code is on its way." : errorText(reply.data, "Could not send a new code.");
}

export async function resetPassword() {
  const emailField = $("forgot-email");
  const email = emailField.value.trim();
  const error = $("forgot-error");
  const stepTwo = isShown($("forgot-step2"));
  if (!stepTwo) {
    if (email === "" || !emailField.checkValidity()) {
      error.textContent = "Enter a valid email address.";
      return;
    }
    const reply = await postForm(error, "/api/auth/forgot-password", { email }, "Could not send a code.");
    if (!reply) return;
    error.textContent = "";
    $("forgot-intro").textContent =
      "If that address has an account, a 6-digit code is on its way. Enter it with your new password.";
    show($("forgot-step2"), true);
    emailField.readOnly = true;
    $("forgot-submit").textContent = "Set new password";
    $("forgot-code").focus();
    return;
  }
  const password = $("forgot-password").value;
  if (codePoints(password) < 10) {
    error.textContent = "Your new password needs at least 10 characters.";
    return;
  }
  const reply = await postForm(error, "/api/auth/reset-password", { email, code: $("forgot-code").value, password }, "That code did not work.");
  if (!reply) return;
  $("forgot-password").value = "";
  $("forgot-code").value = "";
  show($("forgot-step2"), false);
  emailField.readOnly = false;
  $("forgot-submit").textContent = "Send code";
  $("email").value = email;
  showCard("login-form");
  $("login-intro").textContent = "Password changed. Sign in with your new password.";
}

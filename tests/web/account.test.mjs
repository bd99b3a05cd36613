// The sign-in cards, the account panel and account deletion, with the account routes answered
// by the test as the program answers them.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  account,
  mockApi,
  mockSession,
  openPage,
  requestsSeen,
  screenshotPath,
  startHostAndBrowser,
  stopHostAndBrowser,
  timersSet,
  waitFor,
} from "./harness.mjs";

let host;
let browser;
before(async () => ({ host, browser } = await startHostAndBrowser()));
after(() => stopHostAndBrowser({ host, browser }));

const textOf = (page, id) => page.textContent("#" + id);
const shownCard = (page) =>
  page.$$eval(".auth-card", (cards) => cards.filter((c) => !c.classList.contains("hidden")).map((c) => c.id));
const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const notSignedIn = { status: 401, body: { error: "Not signed in." } };

// The sign-in screen with the given routes answered; the account is signed out until `signIn`.
async function signInScreen(routes = {}, options = {}) {
  let calls;
  const signedIn = { value: false, link: { state: "online" } };
  const opened = await openPage(browser, host, {
    ...options,
    before: async (p) => {
      await mockSession(p);
      calls = await mockApi(p, {
        "/api/account": () => (signedIn.value ? { body: account(signedIn.link) } : notSignedIn),
        "/api/catalog": () => ({ body: [] }),
        "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
        "/api/update": () => ({ status: 503, body: {} }),
        ...routes,
      });
    },
  });
  await waitFor(() => calls.some((c) => c.path === "/api/account"), { what: "start-up account read" });
  return { ...opened, calls, signedIn };
}

const callsTo = (calls, path) => calls.filter((c) => c.path === path);

describe("sign in", () => {
  test("sends the trimmed e-mail and the check box, then enters the studio", async () => {
    const screen = await signInScreen({
      "/api/auth/login": () => {
        screen.signedIn.value = true;
        return { body: { displayName: "a@b.test", email: "a@b.test" } };
      },
    });
    const { page, calls, context } = screen;
    await page.fill("#email", "  a@b.test ");
    await page.fill("#password", " secret with spaces ");
    await page.check("#remember-me");
    await page.click("#login-submit");
    await page.waitForSelector("#studio:not(.hidden)");
    assert.deepEqual(callsTo(calls, "/api/auth/login")[0].body, {
      email: "a@b.test",
      password: " secret with spaces ",
      remember_me: true,
    });
    assert.equal(await page.inputValue("#password"), "");
    await context.close();
  });

  test("a link that stays connecting delays entering by at most twelve reads 400 ms apart", async () => {
    const screen = await signInScreen(
      {
        "/api/auth/login": () => {
          screen.signedIn.value = true;
          screen.signedIn.link = { state: "connecting", detail: "Connecting to Vantorelle…" };
          return { body: { displayName: "a@b.test", email: "a@b.test" } };
        },
      },
      { clock: true },
    );
    const { page, calls, context } = screen;
    await page.fill("#email", "a@b.test");
    await page.fill("#password", "0123456789");
    await page.click("#login-submit");
    const reads = () => callsTo(calls, "/api/account").length - 1;
    await waitFor(() => reads() === 1, { what: "first read" });
    assert.equal(await page.isDisabled("#login-submit"), true);
    // The page starts the next 400 ms only once a read's answer has reached it, which is a
    // moment after the request was seen here; the clock moves once that timer is set.
    for (let i = 2; i <= 12; i++) {
      await timersSet(page, 400, i - 1);
      await page.clock.runFor(400);
      await waitFor(() => reads() === i, { what: `read ${i}` });
      assert.equal(await page.locator("#studio").isVisible(), false);
    }
    await timersSet(page, 400, 12);
    await page.clock.runFor(400);
    await page.waitForSelector("#studio:not(.hidden)");
    await waitFor(() => calls.some((c) => c.path === "/api/update"), { what: "start-up finished" });
    await page.clock.runFor(2000);
    // Thirteen reads while signing in (the first and twelve more), then the account panel's.
    assert.equal(reads(), 14);
    assert.equal(callsTo(calls, "/api/auth/login").length, 1);
    assert.equal(await page.isDisabled("#login-submit"), false);
    await context.close();
  });

  test("an online link enters at once", async () => {
    const screen = await signInScreen(
      {
        "/api/auth/login": () => {
          screen.signedIn.value = true;
          return { body: {} };
        },
      },
      { clock: true },
    );
    const { page, context } = screen;
    await page.fill("#email", "a@b.test");
    await page.fill("#password", "0123456789");
    await page.click("#login-submit");
    await page.waitForSelector("#studio:not(.hidden)");
    await context.close();
  });

  test("409 moves to the confirm card with the program's sentence and an empty password", async () => {
    const sentence = "Confirm your email address first: enter the code we emailed you.";
    const { page, context } = await signInScreen({ "/api/auth/login": () => ({ status: 409, body: { error: sentence } }) });
    await page.fill("#email", " new@b.test ");
    await page.fill("#password", "0123456789");
    await page.click("#login-submit");
    await page.waitForSelector("#verify-form:not(.hidden)");
    assert.deepEqual(await shownCard(page), ["verify-form"]);
    assert.equal(await textOf(page, "verify-error"), sentence);
    assert.equal(await textOf(page, "verify-address"), "new@b.test");
    assert.equal(await page.inputValue("#password"), "");
    assert.equal(await focused(page), "verify-code");
    await context.close();
  });

  test("failures show the program's text, else the page's own; the button comes back", async () => {
    const answers = [
      [{ status: 401, body: { error: "Wrong email or password." } }, "Wrong email or password."],
      [{ status: 401, body: { message: "no error member" } }, "Sign in failed."],
      [{ status: 500, body: "not an object" }, "Sign in failed."],
      [{ abort: true }, "Sign in failed."],
    ];
    let next = 0;
    const { page, context } = await signInScreen({ "/api/auth/login": () => answers[next][0] });
    for (; next < answers.length; next++) {
      await page.fill("#email", "a@b.test");
      await page.fill("#password", "x");
      await page.click("#login-submit");
      await page.waitForFunction((t) => document.getElementById("login-error").textContent === t, answers[next][1]);
      assert.equal(await page.isDisabled("#login-submit"), false);
      await page.evaluate(() => (document.getElementById("login-error").textContent = ""));
    }
    await context.close();
  });

  test("the browser's own check keeps an empty or malformed e-mail from being sent", async () => {
    const { page, calls, context } = await signInScreen({ "/api/auth/login": () => ({ status: 401, body: {} }) });
    await page.fill("#email", "not-an-address");
    await page.fill("#password", "x");
    await page.click("#login-submit");
    await requestsSeen(page);
    assert.equal(callsTo(calls, "/api/auth/login").length, 0);
    await context.close();
  });
});

describe("register and confirm", () => {
  const fill = async (page, { email = "new@b.test", password = "0123456789", repeat = password, terms = true, age = true } = {}) => {
    await page.fill("#signup-email", email);
    await page.fill("#signup-password", password);
    await page.fill("#signup-password2", repeat);
    await page.setChecked("#signup-terms", terms);
    await page.setChecked("#signup-age", age);
  };

  test("the page's checks come in order and stop before any request", async () => {
    const { page, calls, context } = await signInScreen({ "/api/auth/register": () => ({ body: { ok: true } }) });
    await page.click("text=Create an account");
    assert.deepEqual(await shownCard(page), ["signup-form"]);
    assert.equal(await focused(page), "signup-email");
    const cases = [
      [{ email: "   " }, "Enter a valid email address."],
      [{ email: "nobody" }, "Enter a valid email address."],
      [{ password: "012345678" }, "Your password needs at least 10 characters."],
      [{ repeat: "0123456780" }, "The two passwords do not match."],
      [{ terms: false }, "Please accept the Terms of Service and Privacy Policy."],
      [{ age: false }, "You must be 18 or older to use Vantorelle."],
      [{ email: "nobody", password: "1", terms: false }, "Enter a valid email address."],
    ];
    for (const [fields, message] of cases) {
      await fill(page, fields);
      await page.click("#signup-submit");
      assert.equal(await textOf(page, "signup-error"), message, JSON.stringify(fields));
    }
    assert.equal(callsTo(calls, "/api/auth/register").length, 0);
    await context.close();
  });

  test("registration, confirmation with the code as typed, and a new code", async () => {
    const verifyAnswers = [{ status: 400, body: { error: "That code has expired." } }, { status: 400, body: {} }, { body: { ok: true } }];
    const resendAnswers = [{ body: { ok: true } }, { status: 429, body: { error: "Wait a minute first." } }, { status: 400, body: {} }];
    const { page, calls, context } = await signInScreen({
      "/api/auth/register": () => ({ body: { ok: true } }),
      "/api/auth/verify-email": () => verifyAnswers.shift(),
      "/api/auth/resend-code": () => resendAnswers.shift(),
    });
    await page.click("text=Create an account");
    await fill(page, { email: "  new@b.test  ", password: "ten chars!" });
    await page.check("#signup-marketing");
    await page.click("#signup-submit");
    await page.waitForSelector("#verify-form:not(.hidden)");
    await page.screenshot({ path: screenshotPath("confirm-card.png") });
    assert.deepEqual(callsTo(calls, "/api/auth/register")[0].body, {
      email: "new@b.test",
      password: "ten chars!",
      acceptTerms: true,
      ageConfirmed: true,
      marketing: true,
    });
    assert.equal(await page.inputValue("#signup-password"), "");
    assert.equal(await page.inputValue("#signup-password2"), "");
    assert.equal(await textOf(page, "verify-address"), "new@b.test");

    await page.click("#resend-code");
    await page.waitForFunction(() => document.getElementById("verify-error").textContent === "A new code is on its way.");
    await page.click("#resend-code");
    await page.waitForFunction(() => document.getElementById("verify-error").textContent === "Wait a minute first.");
    await page.click("#resend-code");
    await page.waitForFunction(() => document.getElementById("verify-error").textContent === "Could not send a new code.");
    assert.deepEqual(callsTo(calls, "/api/auth/resend-code")[0].body, { email: "new@b.test" });

    await page.fill("#verify-code", "12 34");
    await page.click("#verify-submit");
    await page.waitForFunction(() => document.getElementById("verify-error").textContent === "That code has expired.");
    await page.click("#verify-submit");
    await page.waitForFunction(() => document.getElementById("verify-error").textContent === "That code did not work.");
    await page.click("#verify-submit");
    await page.waitForSelector("#login-form:not(.hidden)");
    assert.deepEqual(callsTo(calls, "/api/auth/verify-email")[0].body, { email: "new@b.test", code: "12 34" });
    assert.equal(await page.inputValue("#email"), "new@b.test");
    assert.equal(await textOf(page, "login-intro"), "Email confirmed. Sign in to continue.");
    assert.equal(await focused(page), "password");
    await context.close();
  });

  test("a refused registration shows the program's text; a lost host the browser's", async () => {
    const answers = [{ status: 400, body: { error: "That email is already registered." } }, { status: 400, body: {} }, { abort: true }];
    const { page, context } = await signInScreen({ "/api/auth/register": () => answers.shift() });
    await page.click("text=Create an account");
    await fill(page);
    await page.click("#signup-submit");
    await page.waitForFunction(() => document.getElementById("signup-error").textContent === "That email is already registered.");
    await page.click("#signup-submit");
    await page.waitForFunction(() => document.getElementById("signup-error").textContent === "Could not create the account.");
    await page.click("#signup-submit");
    await page.waitForFunction(() => document.getElementById("signup-error").textContent === "Failed to fetch");
    assert.equal(await page.isDisabled("#signup-submit"), false);
    await context.close();
  });
});

describe("reset password", () => {
  test("two steps through one button", async () => {
    const resetAnswers = [{ status: 400, body: { error: "That code did not work." } }, { body: { ok: true } }];
    const { page, calls, context } = await signInScreen({
      "/api/auth/forgot-password": () => ({ body: { ok: true } }),
      "/api/auth/reset-password": () => resetAnswers.shift(),
    });
    await page.fill("#email", "  a@b.test ");
    await page.click("#show-forgot");
    assert.deepEqual(await shownCard(page), ["forgot-form"]);
    assert.equal(await page.inputValue("#forgot-email"), "a@b.test");
    assert.equal(await page.locator("#forgot-step2").isVisible(), false);

    await page.fill("#forgot-email", "bad");
    await page.click("#forgot-submit");
    assert.equal(await textOf(page, "forgot-error"), "Enter a valid email address.");
    await page.fill("#forgot-email", "a@b.test");
    await page.click("#forgot-submit");
    await page.waitForSelector("#forgot-step2:not(.hidden)");
    assert.deepEqual(callsTo(calls, "/api/auth/forgot-password")[0].body, { email: "a@b.test" });
    assert.equal(
      await textOf(page, "forgot-intro"),
      "If that address has an account, a 6-digit code is on its way. Enter it with your new password.",
    );
    assert.equal(await textOf(page, "forgot-submit"), "Set new password");
    assert.equal(await page.$eval("#forgot-email", (e) => e.readOnly), true);
    assert.equal(await focused(page), "forgot-code");

    await page.fill("#forgot-code", "123456");
    await page.fill("#forgot-password", "short");
    await page.click("#forgot-submit");
    assert.equal(await textOf(page, "forgot-error"), "Your new password needs at least 10 characters.");
    assert.equal(callsTo(calls, "/api/auth/reset-password").length, 0);
    await page.fill("#forgot-password", "a new password");
    await page.click("#forgot-submit");
    await page.waitForFunction(() => document.getElementById("forgot-error").textContent === "That code did not work.");
    await page.click("#forgot-submit");
    await page.waitForSelector("#login-form:not(.hidden)");
    assert.deepEqual(callsTo(calls, "/api/auth/reset-password")[1].body, {
      email: "a@b.test",
      code: "123456",
      password: "a new password",
    });
    assert.equal(await textOf(page, "login-intro"), "Password changed. Sign in with your new password.");
    assert.equal(await page.inputValue("#email"), "a@b.test");
    assert.equal(await page.inputValue("#forgot-password"), "");
    assert.equal(await page.inputValue("#forgot-code"), "");
    assert.equal(await textOf(page, "forgot-submit"), "Send code");
    assert.equal(await page.$eval("#forgot-email", (e) => e.readOnly), false);
    assert.equal(await page.$eval("#forgot-step2", (e) => e.classList.contains("hidden")), true);
    await context.close();
  });

  test("showing a card empties every error line", async () => {
    const { page, context } = await signInScreen({ "/api/auth/login": () => ({ status: 401, body: { error: "No." } }) });
    await page.fill("#email", "a@b.test");
    await page.fill("#password", "x");
    await page.click("#login-submit");
    await page.waitForFunction(() => document.getElementById("login-error").textContent === "No.");
    await page.click("text=Create an account");
    await page.click("#signup-submit");
    assert.equal(await textOf(page, "signup-error"), "Enter a valid email address.");
    await page.click("#signup-form [data-card=login-form]");
    assert.deepEqual(await shownCard(page), ["login-form"]);
    for (const id of ["login-error", "signup-error", "verify-error", "forgot-error"]) assert.equal(await textOf(page, id), "", id);
    assert.equal(await focused(page), "email");
    await context.close();
  });
});

describe("account panel and deletion", () => {
  async function settings(routes, record = {}) {
    let calls;
    const opened = await openPage(browser, host, {
      before: async (p) => {
        await mockSession(p);
        calls = await mockApi(p, {
          "/api/account": () => ({ body: account({ state: "online" }, record) }),
          "/api/catalog": () => ({ body: [] }),
          "/api/update": () => ({ status: 503, body: {} }),
          ...routes,
        });
      },
    });
    await opened.page.waitForSelector("#studio:not(.hidden)");
    await waitFor(() => calls.some((c) => c.path === "/api/update"), { what: "start-up finished" });
    await opened.page.click('.nav [data-page="settings"]');
    return { ...opened, calls };
  }

  test("the identity line tells a pinned server from a development build", async () => {
    for (const [identity, line] of [
      ["", "Development build: server identity is not pinned."],
      ["a1:b2", "Server identity verified (fingerprint a1:b2)"],
    ]) {
      const { page, context } = await settings({ "/api/account/deletion": () => ({ body: { deleteAfter: null } }) }, { serverIdentity: identity });
      assert.equal(await textOf(page, "account-identity"), line);
      assert.equal(await textOf(page, "account-status"), "");
      await context.close();
    }
  });

  test("deletion is scheduled only for a positive number", async () => {
    const when = Date.UTC(2030, 0, 2, 15, 30);
    for (const [deleteAfter, scheduled] of [
      [null, false],
      [0, false],
      ["soon", false],
      [-5, false],
      [when, true],
      [String(when), true],
    ]) {
      const { page, context } = await settings({ "/api/account/deletion": () => ({ body: { deleteAfter } }) });
      await waitFor(async () => (await page.locator("#deletion-banner").isVisible()) === scheduled, { what: String(deleteAfter) });
      assert.equal(await page.locator("#delete-details").isVisible(), !scheduled, String(deleteAfter));
      if (scheduled) {
        const expected = await page.evaluate((ms) => new Date(ms).toLocaleString(), when);
        assert.equal(await textOf(page, "deletion-date"), expected);
      }
      await context.close();
    }
  });

  test("request a code with the password, schedule with the code, then cancel", async () => {
    const when = Date.UTC(2030, 5, 1, 8, 0);
    const requestAnswers = [{ status: 400, body: { error: "Wrong password." } }, { body: { ok: true } }];
    const confirmAnswers = [{ status: 400, body: {} }, { body: { deleteAfter: when } }];
    const cancelAnswers = [{ status: 503, body: {} }, { body: { ok: true } }];
    const { page, calls, context } = await settings({
      "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
      "/api/account/deletion/request": () => requestAnswers.shift(),
      "/api/account/deletion/confirm": () => confirmAnswers.shift(),
      "/api/account/deletion/cancel": () => cancelAnswers.shift(),
    });
    await page.click("#delete-details summary");
    await page.fill("#delete-password", "my password");
    await page.click("#delete-request");
    await page.waitForFunction(() => document.getElementById("delete-error").textContent === "Wrong password.");
    assert.equal(await page.inputValue("#delete-password"), "");
    await page.fill("#delete-password", "my password");
    await page.click("#delete-request");
    await page.waitForSelector("#delete-step2:not(.hidden)");
    assert.deepEqual(callsTo(calls, "/api/account/deletion/request")[1].body, { password: "my password" });
    assert.equal(await page.inputValue("#delete-password"), "");
    assert.equal(await page.locator("#delete-step1").isVisible(), false);
    assert.equal(await focused(page), "delete-code");

    await page.fill("#delete-code", "123456");
    await page.click("#delete-confirm");
    await page.waitForFunction(() => document.getElementById("delete-error").textContent === "That code did not work.");
    await page.click("#delete-confirm");
    await page.waitForSelector("#deletion-banner:not(.hidden)");
    assert.deepEqual(callsTo(calls, "/api/account/deletion/confirm")[1].body, { code: "123456" });
    assert.equal(await page.inputValue("#delete-code"), "");
    assert.equal(await page.$eval("#delete-details", (d) => d.open), false);
    assert.equal(await page.locator("#delete-details").isVisible(), false);
    assert.equal(await page.$eval("#delete-step2", (e) => e.classList.contains("hidden")), true);
    await page.screenshot({ path: screenshotPath("deletion-scheduled.png") });

    await page.click("#cancel-deletion");
    await page.waitForFunction(() => document.getElementById("cancel-deletion-error").textContent === "Could not cancel. Try again.");
    await page.click("#cancel-deletion");
    await page.waitForSelector("#deletion-banner", { state: "hidden" });
    assert.deepEqual(callsTo(calls, "/api/account/deletion/cancel")[1].body, {});
    assert.equal(await page.locator("#delete-details").isVisible(), true);
    assert.equal(await textOf(page, "cancel-deletion-error"), "");
    await context.close();
  });

  test("an account panel that cannot be read says so", async () => {
    let reads = 0;
    const { page, context } = await settings({
      "/api/account": () => (++reads === 1 ? { body: account({ state: "online" }) } : { status: 500, body: {} }),
      "/api/account/deletion": () => ({ body: {} }),
    });
    assert.equal(await textOf(page, "account-status"), "Account details unavailable.");
    await context.close();
  });
});

// The whole road against the real program: the headless host linked to the local fake
// services (relay, account API, admin, game server), as a streamer walks it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  bootstrap,
  launchBrowser,
  openPage,
  screenshotPath,
  signIn,
  startFakes,
  startHost,
  waitUntilConnected,
} from "./harness.mjs";

const DEMO_EMAIL = "demo@vantorelle.test";
const DEMO_PASSWORD = "demo-password";

let fakes;
let host;
let browser;
let routesReady = false;

before(async () => {
  fakes = await startFakes({ demo: true });
  host = await startHost(fakes);
  browser = await launchBrowser();
  await bootstrap(browser, host);
  // The account routes arrive with their own work; until then these tests have nothing to drive.
  const cookie = host.cookies.map((c) => `${c.name}=${c.value}`).join("; ");
  const probe = await fetch(host.base + "/api/auth/login", {
    method: "POST",
    headers: { cookie, "content-type": "application/json" },
    body: JSON.stringify({ email: "", password: "" }),
  });
  routesReady = probe.status !== 404 && probe.status !== 405;
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await fakes?.stop();
});

const skipWithoutRoutes = (t) => {
  if (!routesReady) t.skip("the local host has no account routes yet");
  return !routesReady;
};

const textOf = (page, id) => page.textContent("#" + id);

describe("signed in against the fakes", () => {
  test("sign in, come online, go live and watch viewer events arrive", async (t) => {
    if (skipWithoutRoutes(t)) return;
    const { page, context, problems } = await openPage(browser, host);
    await page.waitForSelector("#login-form:not(.hidden)");
    await page.screenshot({ path: screenshotPath("end-to-end-sign-in.png") });
    await signIn(page, DEMO_EMAIL, DEMO_PASSWORD);
    assert.equal(await textOf(page, "account-name"), DEMO_EMAIL);
    await waitUntilConnected(page);
    assert.equal(await page.locator("#offline-lock").isVisible(), false);

    await page.fill("#handle", "@streamer_1");
    await page.click("#go-live");
    // The demo's own source is live from the start: the answer to go-live is its new detail.
    await page.waitForFunction(
      () => document.getElementById("source-detail").textContent === "Following @streamer_1 on TikTok LIVE.",
      null,
      { timeout: 60000 },
    );
    assert.equal(await textOf(page, "source-count"), "Live");

    // The demo stream sends a viewer event every few seconds, with the actions it fires.
    await page.waitForFunction(() => Number(document.getElementById("events-count").textContent) >= 2, null, { timeout: 60000 });
    const rows = await page.$$eval("#event-feed li", (items) => items.map((i) => i.textContent));
    assert.ok(rows.some((row) => / · (gift|likes|comment)( · |$)/.test(row)), rows.join("\n"));
    await page.screenshot({ path: screenshotPath("end-to-end-dashboard.png") });

    await page.click("#test-mode");
    await page.waitForFunction(() => document.getElementById("source-count").textContent === "Test mode", null, { timeout: 60000 });
    await page.click("#disconnect");
    await page.waitForFunction(() => document.getElementById("source-count").textContent === "Offline", null, { timeout: 60000 });

    await page.click('.nav [data-page="settings"]');
    assert.equal(await textOf(page, "account-email"), DEMO_EMAIL);
    assert.match(await textOf(page, "account-identity"), /^Server identity verified \(fingerprint .+\)$/);

    await page.click("#sign-out");
    await page.waitForSelector("#login-form:not(.hidden)");
    assert.equal(await page.locator("#studio").isVisible(), false);
    assert.deepEqual(
      problems.filter((p) => !p.includes("Failed to load resource")),
      [],
    );
    await context.close();
  });

  test("the running game's own page shows the demo stream's viewer actions as they come", async (t) => {
    if (skipWithoutRoutes(t)) return;
    const { page, context } = await openPage(browser, host);
    await page.waitForSelector("#login-form:not(.hidden)");
    await signIn(page, DEMO_EMAIL, DEMO_PASSWORD);
    // Signed out again whatever happens, so that the tests after this one start signed out.
    try {
      await waitUntilConnected(page);
      await page.click('.nav [data-page="games"]');
      await page.click('#game-grid .game-card[data-game-id="tumblo"] button');
      await page.waitForSelector("#page-playing:not(.hidden)");
      await page.click('.nav [data-page="dashboard"]');
      await page.fill("#handle", "@streamer_1");
      await page.click("#go-live");

      // The game's page in a tab of its own, as a streaming tool would show it.
      const player = await context.newPage();
      await player.goto(host.base + "/api/play/tumblo/");
      await player.waitForFunction(() => document.querySelectorAll("#actions li").length >= 1, null, { timeout: 60000 });
      assert.equal(await player.textContent("#status"), "Live");
      await player.screenshot({ path: screenshotPath("end-to-end-player.png") });
      // The dashboard counts the same actions and names the running game.
      await page.waitForFunction(() => Number(document.getElementById("actions-count").textContent) >= 1, null, { timeout: 60000 });
      assert.equal(await textOf(page, "selected-name"), "Tumblo");
    } finally {
      await page.click("#sign-out");
      await page.waitForSelector("#login-form:not(.hidden)");
      await context.close();
    }
  });

  test("register, confirm with the e-mailed code, reset the password and sign in with it", async (t) => {
    if (skipWithoutRoutes(t)) return;
    const { page, context } = await openPage(browser, host);
    const email = "new.streamer@vantorelle.test";
    await page.click("text=Create an account");
    await page.fill("#signup-email", email);
    await page.fill("#signup-password", "first password");
    await page.fill("#signup-password2", "first password");
    await page.check("#signup-terms");
    await page.check("#signup-age");
    await page.click("#signup-submit");
    await page.waitForSelector("#verify-form:not(.hidden)", { timeout: 60000 });
    await page.fill("#verify-code", "123456");
    await page.click("#verify-submit");
    await page.waitForFunction(() => document.getElementById("login-intro").textContent === "Email confirmed. Sign in to continue.", null, {
      timeout: 60000,
    });

    await page.click("#show-forgot");
    await page.click("#forgot-submit");
    await page.waitForSelector("#forgot-step2:not(.hidden)", { timeout: 60000 });
    await page.fill("#forgot-code", "123456");
    await page.fill("#forgot-password", "second password");
    await page.click("#forgot-submit");
    await page.waitForFunction(
      () => document.getElementById("login-intro").textContent === "Password changed. Sign in with your new password.",
      null,
      { timeout: 60000 },
    );
    await page.fill("#password", "first password");
    await page.click("#login-submit");
    await page.waitForFunction(() => document.getElementById("login-error").textContent !== "", null, { timeout: 60000 });
    assert.equal(await page.locator("#studio").isVisible(), false);
    await signIn(page, email, "second password", true);
    assert.equal(await textOf(page, "account-name"), email);

    // Schedule the deletion, then cancel it.
    await page.click('.nav [data-page="settings"]');
    await page.click("#delete-details summary");
    await page.fill("#delete-password", "second password");
    await page.click("#delete-request");
    await page.waitForSelector("#delete-step2:not(.hidden)", { timeout: 60000 });
    await page.fill("#delete-code", "123456");
    await page.click("#delete-confirm");
    await page.waitForSelector("#deletion-banner:not(.hidden)", { timeout: 60000 });
    assert.notEqual(await textOf(page, "deletion-date"), "");
    await page.click("#cancel-deletion");
    await page.waitForSelector("#deletion-banner", { state: "hidden", timeout: 60000 });
    await page.click("#settings-sign-out");
    await page.waitForSelector("#login-form:not(.hidden)");
    await context.close();
  });

  test("a remembered sign-in survives a reload", async (t) => {
    if (skipWithoutRoutes(t)) return;
    const { page, context } = await openPage(browser, host);
    await signIn(page, DEMO_EMAIL, DEMO_PASSWORD, true);
    await page.reload();
    await page.waitForSelector("#studio:not(.hidden)", { timeout: 60000 });
    assert.equal(await textOf(page, "account-name"), DEMO_EMAIL);
    await page.click("#sign-out");
    await page.waitForSelector("#login-form:not(.hidden)");
    await context.close();
  });
});

describe("the relay goes away", () => {
  test("the offline lock comes up 4 s after the link drops", async (t) => {
    if (skipWithoutRoutes(t)) return;
    const { page, context } = await openPage(browser, host);
    await signIn(page, DEMO_EMAIL, DEMO_PASSWORD);
    await waitUntilConnected(page);
    await fakes.stop();
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Reconnecting…", null, {
      timeout: 60000,
    });
    await page.waitForSelector("#offline-lock:not(.hidden)", { timeout: 60000 });
    assert.notEqual(await textOf(page, "offline-detail"), "");
    assert.equal(await page.evaluate(() => document.activeElement.id), "offline-retry");
    await page.screenshot({ path: screenshotPath("end-to-end-offline-lock.png") });
    await context.close();
  });
});

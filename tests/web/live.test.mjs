// The studio's live side with the session socket answered by the test: link states and the
// offline lock, the app lock and update banner, signed-out, reconnects, and the dashboard.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  account,
  mockApi,
  mockSession,
  openPage,
  repliesRead,
  startHostAndBrowser,
  stopHostAndBrowser,
  waitFor,
} from "./harness.mjs";

let host;
let browser;
before(async () => ({ host, browser } = await startHostAndBrowser()));
after(() => stopHostAndBrowser({ host, browser }));

// A signed-in studio whose account, catalogue and update check answer as given.
async function studio({ link = { state: "online" }, clock = false, api = {}, record = {}, socket = true } = {}) {
  let session = null;
  let calls;
  const opened = await openPage(browser, host, {
    clock,
    before: async (p) => {
      if (socket) session = await mockSession(p);
      calls = await mockApi(p, {
        "/api/account": () => ({ body: account(link, record) }),
        "/api/catalog": () => ({ body: { games: [] } }),
        "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
        "/api/update": () => ({ status: 503, body: {} }),
        "/api/relay/retry": () => ({ body: { ok: true } }),
        "/api/games/stop": () => ({ body: { ok: true } }),
        "/api/auth/logout": () => ({ body: { ok: true } }),
        ...api,
      });
    },
  });
  const { page } = opened;
  await page.waitForSelector("#studio:not(.hidden)");
  await waitFor(() => calls.some((c) => c.path === "/api/update"), { what: "start-up finished" });
  if (socket) await session.opened();
  return { ...opened, session, calls };
}

const textOf = (page, id) => page.textContent("#" + id);
// The feeds and the counters are drawn in frames of their own: waits for a counter's text and
// the newest row together.
const countedAndListed = (page, counter, count, line) =>
  page.waitForFunction(
    ([id, n, l]) => document.getElementById(id).textContent === String(n) && document.querySelector("#event-feed li").textContent.endsWith("  " + l),
    [counter, count, line],
  );
const shown = (page, id) => page.locator("#" + id).isVisible();
const hasClass = (page, id, name) => page.$eval("#" + id, (e, n) => e.classList.contains(n), name);
const status = (state, detail) => ({ type: "relay-status", link: detail === undefined ? { state } : { state, detail } });

describe("link state and the offline lock", () => {
  test("connecting then online within 4 s never shows the lock; staying offline 4 s does", async () => {
    const { page, session, context } = await studio({ clock: true });
    assert.equal(await textOf(page, "connection-label"), "Vantorelle connected");
    assert.equal(await hasClass(page, "connection-dot", "connected"), true);

    session.push(status("connecting", "Connecting to Vantorelle…"));
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Connecting…");
    assert.equal(await hasClass(page, "connection-dot", "connected"), false);
    assert.equal(await shown(page, "link-banner"), false);
    await page.clock.runFor(3900);
    session.push(status("online"));
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Vantorelle connected");
    await page.clock.runFor(5000);
    assert.equal(await shown(page, "offline-lock"), false);

    session.push(status("offline", "Vantorelle is unreachable. Retrying…"));
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Reconnecting…");
    assert.equal(await shown(page, "link-banner"), true);
    assert.equal(await textOf(page, "link-banner"), "Vantorelle is unreachable. Retrying…");
    assert.equal(await hasClass(page, "link-banner", "warning"), true);
    await page.clock.runFor(2000);
    // A second offline status refreshes the detail but does not restart the 4 s.
    session.push(status("offline", "Lost the connection to Vantorelle. Reconnecting…"));
    await page.waitForFunction(() => document.getElementById("offline-detail").textContent.startsWith("Lost"));
    await page.clock.runFor(1900);
    assert.equal(await shown(page, "offline-lock"), false);
    await page.clock.runFor(200);
    await page.waitForSelector("#offline-lock:not(.hidden)");
    assert.equal(await textOf(page, "offline-detail"), "Lost the connection to Vantorelle. Reconnecting…");
    assert.equal(await page.evaluate(() => document.activeElement.id), "offline-retry");

    // Only the link state closes the lock.
    session.push(status("online"));
    await page.waitForSelector("#offline-lock", { state: "hidden" });
    assert.equal(await shown(page, "link-banner"), false);
    await context.close();
  });

  test("a detail that begins with Connecting leaves the detail line empty; an empty offline detail has a default banner", async () => {
    const { page, session, context } = await studio({ clock: true });
    session.push(status("offline", ""));
    await page.waitForFunction(() => document.getElementById("link-banner").textContent === "Reconnecting to Vantorelle…");
    session.push(status("connecting", "connecting to Vantorelle…"));
    await page.waitForSelector("#link-banner", { state: "hidden" });
    await page.clock.runFor(4000);
    await page.waitForSelector("#offline-lock:not(.hidden)");
    assert.equal(await textOf(page, "offline-detail"), "");
    await context.close();
  });

  test("Retry asks the program once, waits 3 s, and leaves the lock to the link state", async () => {
    const { page, session, calls, context } = await studio({ clock: true });
    session.push(status("offline", "Vantorelle is unreachable. Retrying…"));
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Reconnecting…");
    await page.clock.runFor(4000);
    await page.waitForSelector("#offline-lock:not(.hidden)");
    // The 3 s pause starts once the program has answered: wait for that answer to reach the page
    // before the clock moves, or the pause would start on a clock that no longer runs.
    const answered = page.waitForResponse((r) => r.url().endsWith("/api/relay/retry"));
    await page.click("#offline-retry");
    await waitFor(() => calls.some((c) => c.path === "/api/relay/retry" && c.method === "POST"), { what: "retry" });
    await answered;
    await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    assert.equal(await textOf(page, "offline-retry"), "Connecting…");
    assert.equal(await page.isDisabled("#offline-retry"), true);
    await page.clock.runFor(2900);
    assert.equal(await page.isDisabled("#offline-retry"), true);
    await page.clock.runFor(200);
    // Polled from here: the page's own polling would wait on the paused clock.
    await waitFor(async () => !(await page.isDisabled("#offline-retry")), { what: "Retry enabled again" });
    assert.equal(await textOf(page, "offline-retry"), "Retry");
    assert.equal(await shown(page, "offline-lock"), true);
    assert.equal(calls.filter((c) => c.path === "/api/relay/retry").length, 1);
    await context.close();
  });

  test("refused shows the red banner and no lock", async () => {
    const { page, session, context } = await studio({ clock: true });
    session.push(status("refused", "Vantorelle's reply was for a different PC."));
    await page.waitForSelector("#link-banner:not(.hidden)");
    assert.equal(await textOf(page, "link-banner"), "Vantorelle refused this session: Vantorelle's reply was for a different PC.");
    assert.equal(await hasClass(page, "link-banner", "warning"), false);
    await page.clock.runFor(5000);
    assert.equal(await shown(page, "offline-lock"), false);
    await context.close();
  });

  test("the lock's Sign out ends the session and reloads", async () => {
    const { page, session, calls, context } = await studio({ clock: true });
    session.push(status("offline", "x"));
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Reconnecting…");
    await page.clock.runFor(4000);
    await page.waitForSelector("#offline-lock:not(.hidden)");
    const earlier = calls.filter((c) => c.path === "/api/account").length;
    await page.click("#offline-signout");
    await waitFor(() => calls.filter((c) => c.path === "/api/account").length > earlier, { what: "reload" });
    assert.equal(calls.filter((c) => c.path === "/api/auth/logout").length, 1);
    await context.close();
  });
});

describe("signed out", () => {
  test("a signed-out message shows its dialog and reloads", async () => {
    const { page, session, calls, context } = await studio();
    session.push({ type: "signed-out" });
    await page.waitForSelector("#vt-dialog:not(.hidden)");
    assert.equal(await textOf(page, "vt-dialog-title"), "You have been signed out");
    assert.equal(await textOf(page, "vt-dialog-text"), "Your session ended. Please sign in again.");
    assert.equal(await textOf(page, "vt-dialog-ok"), "Sign in again");
    assert.equal(await textOf(page, "vt-dialog-icon"), "↩");
    assert.equal(await shown(page, "vt-dialog-cancel"), false);
    const earlier = calls.filter((c) => c.path === "/api/account").length;
    await page.click("#vt-dialog-ok");
    await waitFor(() => calls.filter((c) => c.path === "/api/account").length > earlier, { what: "reload" });
    await context.close();
  });

  test("the reason, when given, is shown as text", async () => {
    const { page, session, context } = await studio();
    session.push({ type: "signed-out", reason: "<b>Signed in elsewhere</b>" });
    await page.waitForSelector("#vt-dialog:not(.hidden)");
    assert.equal(await textOf(page, "vt-dialog-text"), "<b>Signed in elsewhere</b>");
    assert.equal(await page.$eval("#vt-dialog-text", (e) => e.children.length), 0);
    await context.close();
  });

  test("a signed-out link without the message asks for the account and ends the session when it is gone", async () => {
    let signedIn = true;
    const { page, session, calls, context } = await studio({
      api: { "/api/account": () => (signedIn ? { body: account({ state: "online" }) } : { status: 401, body: { error: "Not signed in." } }) },
    });
    signedIn = false;
    const earlier = calls.filter((c) => c.path === "/api/account").length;
    session.push(status("signed-out"));
    await page.waitForSelector("#vt-dialog:not(.hidden)");
    assert.equal(await textOf(page, "vt-dialog-text"), "Your session ended. Please sign in again.");
    assert.equal(calls.filter((c) => c.path === "/api/account").length, earlier + 1);
    await page.click("#vt-dialog-ok");
    await page.waitForSelector("#login-form:not(.hidden)");
    await context.close();
  });

  test("a signed-out link while the session still stands shows nothing", async () => {
    const { page, session, calls, context } = await studio();
    const earlier = calls.filter((c) => c.path === "/api/account").length;
    session.push(status("signed-out"));
    await waitFor(() => calls.filter((c) => c.path === "/api/account").length > earlier, { what: "account check" });
    await repliesRead(page, "/api/account", earlier + 1);
    assert.equal(await shown(page, "vt-dialog"), false);
    assert.equal(await textOf(page, "connection-label"), "Connecting…");
    await context.close();
  });
});

describe("availability", () => {
  test("maintenance locks the app and stops the running game once; a bare welcome keeps the lock", async () => {
    const { page, session, calls, context } = await studio();
    await page.fill("#handle", "@streamer_1");
    await page.click("#go-live");
    assert.deepEqual(await session.message("connect"), { type: "connect", username: "streamer_1" });
    await page.evaluate(() => (window.VantorelleState.selected = { id: "tumblo", title: "Tumblo" }));

    session.push({ type: "maintenance", enabled: true, message: "Back at <5>." });
    await page.waitForSelector("#app-lock:not(.hidden)");
    assert.equal(await textOf(page, "app-lock-title"), "Vantorelle is under maintenance");
    assert.equal(await textOf(page, "app-lock-text"), "Back at <5>.");
    assert.equal(await shown(page, "app-lock-download"), false);
    await waitFor(() => calls.some((c) => c.path === "/api/games/stop"), { what: "game stopped" });
    assert.equal(await page.evaluate(() => window.VantorelleState.selected), null);
    assert.equal(await page.evaluate(() => window.VantorelleState.locked), true);

    await page.evaluate(() => (window.VantorelleState.selected = { id: "tumblo", title: "Tumblo" }));
    session.push({ type: "maintenance", enabled: true, message: "Still working." });
    await page.waitForFunction(() => document.getElementById("app-lock-text").textContent === "Still working.");
    // The session socket's own welcome carries no availability and must not lift the lock.
    session.push({ type: "welcome" });
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Vantorelle connected");
    assert.equal(await shown(page, "app-lock"), true);
    assert.equal(calls.filter((c) => c.path === "/api/games/stop").length, 1);
    assert.equal(session.sent.filter((m) => m.type === "select-game" || m.type === "connect").length, 1);

    // A relay welcome that names both members does replace them.
    session.push({ type: "welcome", maintenance: null, update: null });
    await page.waitForSelector("#app-lock", { state: "hidden" });
    await session.message("select-game");
    await session.caughtUp(page);
    // The lock forgot the live handle, so nothing but the selection is sent again.
    assert.deepEqual(
      session.sent.filter((m) => m.type !== "ping").map((m) => m.type),
      ["connect", "select-game"],
    );
    await context.close();
  });

  test("a required update locks with its download link; only https addresses become links", async () => {
    const { page, session, context } = await studio();
    session.push({ type: "update-info", required: true, version: "2.0.0", url: "https://example.test/setup.exe" });
    await page.waitForSelector("#app-lock:not(.hidden)");
    assert.equal(await textOf(page, "app-lock-title"), "Update required");
    assert.equal(
      await textOf(page, "app-lock-text"),
      "This version of Vantorelle is no longer supported. Install the latest version to continue.",
    );
    assert.equal(await shown(page, "app-lock-download"), true);
    assert.equal(await page.getAttribute("#app-lock-download", "href"), "https://example.test/setup.exe");
    assert.equal(await page.getAttribute("#app-lock-download", "target"), "_blank");
    assert.equal(await textOf(page, "update-message"), "Update available: v2.0.0 (installed v1.0.0)");

    for (const address of ["http://example.test/setup.exe", "javascript:alert(1)"]) {
      session.push({ type: "update-info" });
      session.push({ type: "maintenance", enabled: true, template: "update", updateUrl: address, message: "" });
      await page.waitForFunction(() => document.getElementById("app-lock-title").textContent === "Update required");
      assert.equal(await textOf(page, "app-lock-text"), "Vantorelle is temporarily unavailable. Please try again later.");
      assert.equal(await shown(page, "app-lock-download"), false, address);
      assert.equal(await page.getAttribute("#app-lock-download", "href"), null, address);
    }
    await context.close();
  });

  test("the update banner compares three-part versions and needs an https address", async () => {
    const { page, session, context } = await studio({
      api: { "/api/update": () => ({ body: { version: "1.0.10", url: "https://example.test/u", current: "1.0.9" } }) },
    });
    await page.waitForSelector("#update-banner:not(.hidden)");
    assert.equal(await textOf(page, "update-message"), "Update available: v1.0.10 (installed v1.0.9)");
    assert.equal(await page.getAttribute("#update-link", "href"), "https://example.test/u");
    assert.equal(await textOf(page, "update-link"), "Get update");
    await page.click("#dismiss-update");
    assert.equal(await shown(page, "update-banner"), false);

    const cases = [
      [{ version: "1.1", url: "https://example.test/u" }, false],
      [{ version: "1.0.11", url: "http://example.test/u" }, false],
      [{ version: "1.0.9", url: "https://example.test/u" }, false],
      [{ version: "1.0.8", url: "https://example.test/u" }, false],
      [{ version: "01.0.9x", url: "https://example.test/u" }, false],
      [{ version: "1.0.11", url: "https://example.test/v" }, true],
      [{ version: "2.0.0", url: "https://example.test/w" }, true],
    ];
    for (const [record, expected] of cases) {
      session.push({ type: "update-info", ...record });
      await page.waitForFunction(
        (v) => window.VantorelleState.availability.update && window.VantorelleState.availability.update.version === v,
        record.version,
      );
      assert.equal(await shown(page, "update-banner"), expected, JSON.stringify(record));
      if (expected) assert.equal(await textOf(page, "update-message"), `Update available: v${record.version} (installed v1.0.9)`);
    }
    await context.close();
  });

  test("a known update record is preferred over the update check's reply", async () => {
    const { page, context } = await studio({
      record: { availability: { maintenance: null, update: { version: "1.5.0", url: "https://example.test/known" } } },
      api: { "/api/update": () => ({ body: { version: "1.0.10", url: "https://example.test/u", current: "1.0.9" } }) },
    });
    await page.waitForFunction(() => document.getElementById("update-message").textContent.includes("1.0.9"));
    assert.equal(await textOf(page, "update-message"), "Update available: v1.5.0 (installed v1.0.9)");
    assert.equal(await page.getAttribute("#update-link", "href"), "https://example.test/known");
    await context.close();
  });
});

describe("session socket", () => {
  test("a closed socket reconnects 3 s later; a welcome sends the page's choices again", async () => {
    const { page, session, context } = await studio({ clock: true });
    await page.evaluate(() => (window.VantorelleState.selected = { id: "tumblo", title: "Tumblo" }));
    await page.fill("#handle", "ab");
    await page.click("#go-live");
    await session.message("connect");

    session.sockets[0].close();
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Connecting…");
    await page.clock.runFor(2900);
    assert.equal(session.sockets.length, 1);
    await page.clock.runFor(200);
    await session.opened(2);

    session.push({ type: "relay-status", link: { state: "online" } });
    session.push({ type: "welcome" });
    await session.message("connect", 2);
    assert.deepEqual(session.sent.slice(-2), [
      { type: "select-game", game: "tumblo" },
      { type: "connect", username: "ab" },
    ]);

    await page.click("#test-mode");
    await session.message("use-mock");
    session.push({ type: "welcome" });
    await session.message("use-mock", 2);
    assert.deepEqual(session.sent.slice(-2), [{ type: "select-game", game: "tumblo" }, { type: "use-mock" }]);

    await page.click("#disconnect");
    await session.message("disconnect");
    session.push({ type: "welcome" });
    await session.message("select-game", 3);
    await session.caughtUp(page);
    assert.deepEqual(session.sent.at(-1), { type: "select-game", game: "tumblo" });
    assert.equal(session.sent.filter((m) => m.type === "ping").length, 0);
    await context.close();
  });

  test("a socket the program refuses shows the notice and is retried every 3 s", async () => {
    const attempts = [];
    const { page, context } = await openPage(browser, host, {
      clock: true,
      before: async (p) => {
        p.on("websocket", (socket) => attempts.push(socket.url()));
        await mockApi(p, { "/api/account": () => ({ body: account({ state: "online" }) }), "/api/catalog": () => ({ body: [] }) });
      },
    });
    await page.waitForSelector("#studio:not(.hidden)");
    await page.waitForFunction(
      () => document.getElementById("source-detail").textContent === "Could not reach the live session. Check that the API is running.",
    );
    assert.equal(attempts.length, 1);
    assert.equal(attempts[0], host.base.replace("http://", "ws://") + "/api/session");
    await page.clock.runFor(3100);
    await waitFor(() => attempts.length === 2, { what: "second attempt" });
    await context.close();
  });

  test("send while the socket is not open shows the reconnecting notice", async () => {
    const { page, session, context } = await studio();
    session.sockets[0].close();
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Connecting…");
    assert.equal(await page.evaluate(() => window.VantorelleSend({ type: "use-mock" })), false);
    assert.equal(await textOf(page, "source-detail"), "The live session is reconnecting automatically. Try again shortly.");
    // The choice is kept for the next welcome even so.
    assert.equal(await page.evaluate(() => window.VantorelleState.testMode), false);
    await page.click("#test-mode");
    assert.equal(await page.evaluate(() => window.VantorelleState.testMode), true);
    await context.close();
  });

  test("frames that are not JSON are dropped; catalogue and gift messages reach their listeners", async () => {
    const { page, session, calls, context, problems } = await studio();
    await page.evaluate(() => {
      window.heard = [];
      for (const name of ["vantorelle:gifts-updated", "vantorelle:catalog", "vantorelle:online"]) {
        window.addEventListener(name, () => window.heard.push(name));
      }
    });
    session.sockets[0].send("not json");
    session.push({ type: "pong" });
    session.push({ type: "gifts-updated" });
    const earlier = calls.filter((c) => c.path === "/api/catalog").length;
    session.push({ type: "catalog-changed" });
    await waitFor(() => calls.filter((c) => c.path === "/api/catalog").length > earlier, { what: "catalogue reload" });
    assert.equal(await page.evaluate(() => window.VantorelleState.coverVersion), 2);
    await page.waitForFunction(() => window.heard.includes("vantorelle:gifts-updated"));
    session.push(status("online"));
    await page.waitForFunction(() => window.heard.includes("vantorelle:online"));
    assert.ok(problems.some((p) => p.includes("session message dropped")));
    await context.close();
  });
});

describe("dashboard", () => {
  const gift = (extra) => ({ type: "live-event", event: { kind: "gift", user: "Ann", giftName: "Rose", ...extra } });

  test("counters add events and diamonds; odd counts never make NaN", async () => {
    const { page, session, context } = await studio();
    const cases = [
      [gift({ diamondCount: 5, repeatCount: 0 }), "5"],
      [gift({ diamondCount: 5, repeatCount: 3 }), "20"],
      [gift({}), "20"],
      [gift({ diamondCount: "7", repeatCount: 2 }), "20"],
      [gift({ diamondCount: 2, repeatCount: "x" }), "22"],
      [gift({ diamondCount: 1000, repeatCount: 1 }), "1,022"],
      [{ type: "live-event", event: { kind: "like", user: "Bo" } }, "1,022"],
    ];
    for (const [index, [message, diamonds]] of cases.entries()) {
      session.push(message);
      await page.waitForFunction((n) => document.getElementById("events-count").textContent === String(n), index + 1);
      assert.equal(await textOf(page, "diamonds-count"), diamonds, JSON.stringify(message));
    }
    await context.close();
  });

  // The row of counters has a fixed height, so that a new count is laid out on its own; at every
  // width it must still show each counter whole (the box clips what does not fit).
  test("the row of counters shows every counter whole at every width", async () => {
    const { page, session, context } = await studio();
    session.push(gift({ diamondCount: 123456789, repeatCount: 1000 }));
    await page.waitForFunction(() => document.getElementById("diamonds-count").textContent !== "0");
    for (const width of [1360, 1000, 700, 420]) {
      await page.setViewportSize({ width, height: 860 });
      const cut = await page.evaluate(() => {
        const row = document.querySelector(".counters").getBoundingClientRect();
        const problems = [];
        for (const counter of document.querySelectorAll(".counter")) {
          const box = counter.getBoundingClientRect();
          const inner = getComputedStyle(counter);
          const bottom = box.bottom - parseFloat(inner.paddingBottom) - parseFloat(inner.borderBottomWidth);
          const value = counter.querySelector("strong").getBoundingClientRect();
          const label = counter.querySelector(".counter-label").getBoundingClientRect();
          if (box.bottom > row.bottom + 0.5 || value.bottom > bottom + 0.5 || label.height < 15) problems.push(counter.textContent);
        }
        return problems;
      });
      assert.deepEqual(cut, [], `${width} px wide`);
    }
    await context.close();
  });

  test("feed lines name the viewer, the kind, the gift and the comment, as text", async () => {
    const { page, session, context } = await studio();
    const cases = [
      [{ kind: "chat", user: { uniqueId: "abc" }, comment: "hi" }, "abc · comment · hi"],
      [{ kind: "chat", user: { nickname: "Nick", uniqueId: "abc" }, comment: "yo" }, "Nick · comment · yo"],
      [{ kind: "gift", user: "Ann", giftName: "Rose", diamondCount: 1 }, "Ann · gift · Rose"],
      [{ user: 42 }, "Viewer · event"],
      [{ kind: "follow", user: {} }, "Viewer · follow"],
      [{ kind: "chat", user: "Eve", comment: "<img src=x>" }, "Eve · comment · <img src=x>"],
    ];
    for (const [event, line] of cases) {
      session.push({ type: "live-event", event });
      await page.waitForFunction((l) => document.querySelector("#event-feed li").textContent.endsWith("  " + l), line);
    }
    assert.equal(await page.$$eval("#event-feed img", (images) => images.length), 0);
    const first = await page.textContent("#event-feed li");
    assert.match(first, /^\S.*\d.* {2}Eve · comment · <img src=x>$/);

    session.push({ type: "action", action: { type: "spawn" } });
    await countedAndListed(page, "actions-count", 1, "Action · spawn");
    session.push({ type: "action", action: {} });
    await countedAndListed(page, "actions-count", 2, "Action · game command");

    session.push({ type: "control-error", of: "connect", error: "Vantorelle is not connected yet." });
    await page.waitForFunction(() => document.getElementById("source-detail").textContent === "Vantorelle is not connected yet.");
    await countedAndListed(page, "actions-count", 2, "Error: Vantorelle is not connected yet.");
    session.push({ type: "control-error", of: "x" });
    await page.waitForFunction(() => document.getElementById("source-detail").textContent === "The command could not be completed.");
    session.push({ type: "control-error", locked: true, error: "locked" });
    session.push({ type: "live-event", event: { kind: "like", user: "z" } });
    await page.waitForFunction(() => document.querySelector("#event-feed li").textContent.endsWith("z · like"));
    assert.equal(await textOf(page, "source-detail"), "The command could not be completed.");
    await context.close();
  });

  test("the feed keeps the newest 80; clearing shows the empty note", async () => {
    const { page, session, context } = await studio();
    assert.equal(await page.textContent("#event-feed li"), "Activity will appear here when your source is connected.");
    for (let i = 1; i <= 81; i++) session.push({ type: "live-event", event: { kind: "like", user: "v" + i } });
    await countedAndListed(page, "events-count", 81, "v81 · like");
    const rows = await page.$$eval("#event-feed li", (items) => items.map((i) => i.textContent));
    assert.equal(rows.length, 80);
    assert.ok(rows[0].endsWith("  v81 · like"));
    assert.ok(rows[79].endsWith("  v2 · like"));
    await page.click("#clear-feed");
    assert.deepEqual(await page.$$eval("#event-feed li", (items) => items.map((i) => i.textContent)), [
      "Activity will appear here when your source is connected.",
    ]);
    assert.equal(await page.evaluate(() => window.VantorelleState.feed.length), 0);
    await context.close();
  });

  // The rows each feed shows, and from `watchRows` on the rows the page added to it and the
  // texts of those it took away (the empty note aside).
  const feedRows = (page) =>
    page.evaluate(() => ["event-feed", "rail-feed"].map((id) => [...document.getElementById(id).children].map((row) => row.textContent)));
  const watchRows = (page) =>
    page.evaluate(() => {
      window.vtRows = ["event-feed", "rail-feed"].map((id) => {
        const seen = { added: 0, removed: [] };
        const row = (node) => !node.classList.contains("feed-empty");
        const list = document.getElementById(id);
        new MutationObserver((records) => {
          // A row that leaves may come back on top with a new text, its text node replaced: what
          // left is the text it had before that change.
          const textBefore = new Map();
          for (const record of records) {
            if (record.target !== list) {
              const replaced = [...record.removedNodes].map((node) => node.textContent).join("");
              if (!textBefore.has(record.target)) textBefore.set(record.target, replaced);
              continue;
            }
            seen.added += [...record.addedNodes].filter(row).length;
            seen.removed.push(...[...record.removedNodes].filter(row).map((node) => textBefore.get(node) ?? node.textContent));
          }
        }).observe(list, { childList: true, subtree: true });
        return seen;
      });
    });
  const rowsSeen = (page) => page.evaluate(() => window.vtRows);
  const lineOf = (row) => row.slice(row.indexOf("  ") + 2);

  test("each live event adds one row to each feed, newest first, and the 81st goes: nothing is drawn again", async () => {
    for (const count of [1, 80, 81, 500]) {
      const { page, session, context } = await studio();
      await watchRows(page);
      for (let i = 1; i <= count; i++) session.push({ type: "live-event", event: { kind: "like", user: "v" + i } });
      await countedAndListed(page, "events-count", count, `v${count} · like`);
      const kept = Math.min(count, 80);
      const expected = Array.from({ length: kept }, (_, k) => `v${count - k} · like`);
      const entries = await page.evaluate(() => window.VantorelleState.feed.map((entry) => entry.time + "  " + entry.line));
      for (const rows of await feedRows(page)) {
        assert.deepEqual(rows.map(lineOf), expected, `${count} events`);
        assert.deepEqual(rows, entries, `${count} events`);
        assert.match(rows[0], /^\S.*\d.* {2}v/);
      }
      // Rows are added, never drawn again: at most one for each event (events of one frame
      // that would only be pushed out again in it are never drawn), and only the oldest go
      // (a full feed's oldest row may come back on top with the new text).
      for (const { added, removed } of await rowsSeen(page)) {
        assert.ok(added <= count && added - removed.length === kept, `${count} events: ${added} added, ${removed.length} removed`);
        assert.ok(removed.every((row) => Number(lineOf(row).match(/^v(\d+)/)[1]) <= count - 80), `${count} events`);
      }

      await watchRows(page);
      session.push({ type: "live-event", event: { kind: "like", user: "last" } });
      await countedAndListed(page, "events-count", count + 1, "last · like");
      const gone = count >= 80 ? [`v${count - 79} · like`] : [];
      for (const { added, removed } of await rowsSeen(page)) assert.deepEqual([added, removed.map(lineOf)], [1, gone], `${count} events`);
      for (const rows of await feedRows(page)) {
        assert.equal(rows.length, Math.min(count + 1, 80));
        assert.equal(lineOf(rows[0]), "last · like");
      }
      await context.close();
    }
  });

  test("counters stay exact when events come faster than frames, and are drawn once a frame", async () => {
    const { page, session, context } = await studio({ clock: true });
    await page.evaluate(() => {
      window.vtTexts = {};
      for (const id of ["events-count", "actions-count", "diamonds-count"]) {
        window.vtTexts[id] = 0;
        new MutationObserver((records) => (window.vtTexts[id] += records.length)).observe(document.getElementById(id), {
          childList: true,
          characterData: true,
          subtree: true,
        });
      }
    });
    for (let i = 0; i < 150; i++) {
      session.push(gift({ diamondCount: 3000, repeatCount: 2 }));
      session.push({ type: "action", action: { type: "jump" } });
    }
    // The page's frames wait on the paused clock: every message is counted as it comes, and
    // drawn with the next frames.
    await session.delivered(page);
    const counted = () => page.evaluate(() => ["events", "actions", "diamonds"].map((name) => window.VantorelleState[name]));
    assert.deepEqual(await counted(), [150, 150, 900000]);
    assert.deepEqual(await page.evaluate(() => window.vtTexts), { "events-count": 0, "actions-count": 0, "diamonds-count": 0 });
    // The texts are those of the engine's own locale calls (the clock stands still meanwhile).
    const [time, diamonds] = await page.evaluate(() => [new Date().toLocaleTimeString(), (900000).toLocaleString()]);
    await page.clock.runFor(100);
    assert.deepEqual([await textOf(page, "events-count"), await textOf(page, "actions-count"), await textOf(page, "diamonds-count")], ["150", "150", diamonds]);
    assert.deepEqual(await page.evaluate(() => window.vtTexts), { "events-count": 1, "actions-count": 1, "diamonds-count": 1 });
    for (const rows of await feedRows(page)) {
      assert.equal(rows.length, 80);
      assert.deepEqual(rows.slice(0, 2).map(lineOf), ["Action · jump", "Ann · gift · Rose"]);
      assert.ok(rows.every((row) => row.startsWith(time + "  ")), rows[0]);
    }
    await context.close();
  });

  // From here on, counts in window.vtFrameRequests the frames the page asks for: it draws by a
  // timer, so animation frames and timers are both counted.
  const countFrameRequests = (page) =>
    page.evaluate(() => {
      window.vtFrameRequests = 0;
      for (const name of ["requestAnimationFrame", "setTimeout"]) {
        const ask = window[name].bind(window);
        window[name] = (...args) => {
          window.vtFrameRequests += 1;
          return ask(...args);
        };
      }
    });

  test("a view without the feeds or the counters asks for no frame; the Dashboard opens with all that came", async () => {
    const { page, session, context } = await studio();
    await page.click('nav [data-page="settings"]');
    await countFrameRequests(page);
    for (let i = 1; i <= 3; i++) session.push(gift({ user: "v" + i, diamondCount: 2, repeatCount: 1 }));
    session.push({ type: "action", action: { type: "jump" } });
    await session.delivered(page);
    assert.equal(await page.evaluate(() => window.VantorelleState.events), 3);
    assert.equal(await page.evaluate(() => window.vtFrameRequests), 0);
    // Shown within the same task as the view itself, so within the frame that shows it.
    const seen = await page.evaluate(() => {
      document.querySelector('nav [data-page="dashboard"]').click();
      const text = (id) => document.getElementById(id).textContent;
      const rows = [...document.querySelectorAll("#event-feed li")].map((row) => row.textContent.replace(/^.*? {2}/, ""));
      return [text("events-count"), text("actions-count"), text("diamonds-count"), rows];
    });
    assert.deepEqual(seen, ["3", "1", "6", ["Action · jump", "v3 · gift · Rose", "v2 · gift · Rose", "v1 · gift · Rose"]]);
    await context.close();
  });

  test("a page out of sight draws nothing; all that came shows as it comes back into sight", async () => {
    const { page, session, context } = await studio();
    await page.evaluate(() => {
      window.vtHidden = true;
      Object.defineProperty(document, "hidden", { configurable: true, get: () => window.vtHidden });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await countFrameRequests(page);
    const countShown = await textOf(page, "events-count");
    for (let i = 1; i <= 2; i++) session.push({ type: "live-event", event: { kind: "like", user: "v" + i } });
    await session.delivered(page);
    assert.equal(await page.evaluate(() => window.VantorelleState.events), 2);
    assert.deepEqual([await page.evaluate(() => window.vtFrameRequests), await textOf(page, "events-count")], [0, countShown]);
    const seen = await page.evaluate(() => {
      window.vtHidden = false;
      document.dispatchEvent(new Event("visibilitychange"));
      return [document.getElementById("events-count").textContent, document.querySelector("#event-feed li").textContent];
    });
    assert.equal(seen[0], "2");
    assert.ok(seen[1].endsWith("  v2 · like"), seen[1]);
    await context.close();
  });

  test("gift events with a usable id are passed on; actions play their sound", async () => {
    const { page, session, context } = await studio();
    await page.evaluate(() => {
      window.gifts = [];
      window.sounds = [];
      window.addEventListener("vantorelle:livegift", (e) => window.gifts.push(e.detail));
      window.VantorellePlaySound = (...args) => window.sounds.push(args);
    });
    session.push(gift({ giftId: 5655, diamondCount: 1, giftPictureUrl: "https://cdn.test/rose.png" }));
    session.push(gift({ giftId: 7, diamondCount: 2, raw: { gift: { imageUrl: "https://cdn.test/raw.png" } } }));
    session.push(gift({ giftId: 1.5 }));
    session.push(gift({ giftId: 0 }));
    session.push(gift({ giftId: 9, giftName: "" }));
    session.push({ type: "action", action: { type: "boom", sound: "pop", soundVolume: 40, soundAsset: "s1" } });
    await page.waitForFunction(() => window.sounds.length === 1);
    assert.deepEqual(await page.evaluate(() => window.gifts), [
      { id: 5655, name: "Rose", coins: 1, image: "https://cdn.test/rose.png" },
      { id: 7, name: "Rose", coins: 2, image: "https://cdn.test/raw.png" },
    ]);
    assert.deepEqual(await page.evaluate(() => window.sounds), [["pop", 40, "s1"]]);
    await context.close();
  });

  test("stream controls check the handle and send their messages; the source status shows in counter and pill", async () => {
    const { page, session, context } = await studio();
    for (const bad of ["a", "@a", "a b", "@", "x".repeat(25), "ab-c"]) {
      await page.fill("#handle", bad);
      await page.click("#go-live");
      assert.equal(await textOf(page, "source-detail"), "Enter a valid TikTok username.", bad);
    }
    assert.equal(session.sent.filter((m) => m.type === "connect").length, 0);
    await page.fill("#handle", "  @ab  ");
    await page.press("#handle", "Enter");
    assert.deepEqual(await session.message("connect"), { type: "connect", username: "ab" });
    assert.equal(await page.evaluate(() => window.VantorelleState.liveHandle), "ab");

    await page.click("#test-mode");
    assert.deepEqual(await session.message("use-mock"), { type: "use-mock" });
    assert.deepEqual(await page.evaluate(() => [window.VantorelleState.testMode, window.VantorelleState.liveHandle]), [true, ""]);
    await page.click("#disconnect");
    assert.deepEqual(await session.message("disconnect"), { type: "disconnect" });

    const sources = [
      [{ connected: true, source: "mock", detail: "Test mode is running." }, "Test mode", "Test mode is running."],
      [{ connected: true, source: "tiktok" }, "Live", "Live"],
      [{ connected: false, detail: "The LIVE has ended." }, "Offline", "The LIVE has ended."],
    ];
    for (const [message, label, notice] of sources) {
      session.push({ type: "source-status", ...message });
      await page.waitForFunction((n) => document.getElementById("source-detail").textContent === n, notice);
      assert.equal(await textOf(page, "source-count"), label);
      assert.equal(await textOf(page, "source-pill"), label);
    }
    await context.close();
  });
});

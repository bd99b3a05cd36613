// The Games library and Now playing views with the API and the session socket answered by the
// test: the grid and its covers, launching and stopping web games and the arena game, the
// arena panel's status poll and settings, and the test-action rail.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  account,
  hangLimit,
  mockApi,
  mockSession,
  openPage,
  registerAccount,
  repliesRead,
  requestsSeen,
  screenshotPath,
  signIn,
  startHostAndBrowser,
  startLinkedHost,
  stopHostAndBrowser,
  stopLinkedHost,
  waitFor,
  waitUntilConnected,
} from "./harness.mjs";

let host;
let browser;
before(async () => ({ host, browser } = await startHostAndBrowser()));
after(() => stopHostAndBrowser({ host, browser }));

const TUMBLO = {
  id: "tumblo",
  title: "Tumblo",
  tagline: "Stack the blocks your viewers send.",
  description: "Every viewer action drops a block.",
  genre: "Stacking",
  kind: "web",
  playable: true,
  actions: [
    { id: "jump", label: "Jump", fields: { count: 2, height: 300 } },
    { id: "kill", fields: { type: "ignored", who: "{username}" } },
  ],
};
const ARENA = {
  id: "qorva-stars",
  title: "Qorva Stars",
  tagline: "The arena game, played in the emulator.",
  description: "Viewers send units into the arena.",
  genre: "Arena",
  kind: "emulator",
  playable: true,
};
const PUZZLER = { id: "puzzler", title: "Puzzler", description: "Quiet tile puzzles.", kind: "web", playable: false };
const PLAIN = { id: "plain", playable: true };
const CATALOG = { games: [TUMBLO, ARENA, PUZZLER, PLAIN] };

// A 1 × 1 PNG: the covers only have to load.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkaPhfDwAEWAHmS9wBRQAAAABJRU5ErkJggg==",
  "base64",
);

// A signed-in, online studio. `api` adds or replaces answers; covers of `missingCovers` fail;
// every page under /api/play/ is a small document that names its address.
async function studio({ api = {}, clock = false, viewport, storage, catalog = () => ({ body: CATALOG }), missingCovers = ["puzzler"], before: extra } = {}) {
  let session;
  let calls;
  const covers = [];
  const plays = [];
  const opened = await openPage(browser, host, {
    clock,
    viewport,
    storage,
    before: async (p) => {
      session = await mockSession(p);
      calls = await mockApi(p, {
        "/api/account": () => ({ body: account() }),
        "/api/catalog": catalog,
        "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
        "/api/update": () => ({ status: 503, body: {} }),
        "/api/games/stop": () => ({ body: { ok: true } }),
        "/api/games/tumblo/launch": () => ({ body: { launchPath: "/api/play/tumblo/" } }),
        "/api/games/plain/launch": () => ({ body: { launchPath: "/api/play/plain/" } }),
        "/api/games/qorva-stars/launch": () => ({ body: { emulator: true } }),
        "/api/games/qorva-stars/status": () => ({ body: { setup: { busy: true, step: "Looking for BlueStacks…" }, server: null } }),
        "/api/games/qorva-stars/settings": (call) => ({ body: { ok: true, ...call.body } }),
        "/api/games/tumblo/reset": () => ({ body: { ok: true, status: "requested" } }),
        ...api,
      });
      await p.route(/\/api\/games\/[^/]+\/cover/, (route) => {
        const url = new URL(route.request().url());
        // The grid's covers carry the cover version; other views load their own pictures.
        if (url.searchParams.has("v")) covers.push(url.pathname + url.search);
        const id = decodeURIComponent(url.pathname.split("/")[3]);
        if (missingCovers.includes(id)) return route.fulfill({ status: 404, contentType: "application/json", body: '{"error":"Not found."}' });
        return route.fulfill({ status: 200, contentType: "image/png", body: PNG });
      });
      await p.route(/\/api\/play\//, (route) => {
        plays.push(new URL(route.request().url()).pathname);
        return route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>game</title><p id=where>playing</p>" });
      });
      if (extra) await extra(p);
    },
  });
  const { page } = opened;
  await page.waitForSelector("#studio:not(.hidden)");
  await waitFor(() => calls.some((c) => c.path === "/api/update"), { what: "start-up finished" });
  await session.opened();
  return { ...opened, session, calls, covers, plays };
}

const textOf = (page, selector) => page.textContent(selector);
const shown = (page, selector) => page.locator(selector).isVisible();
// Whether Fullscreen, Reload and Stop are disabled.
const gameButtons = (page) =>
  page.$$eval("#page-playing .page-head button", (list) => Object.fromEntries(list.map((b) => [b.id, b.disabled])));
const count = (calls, path, method) => calls.filter((c) => c.path === path && (!method || c.method === method)).length;

// Waits for a pending response, then until the page has read it and done what follows.
async function settled(page, pending) {
  const response = await pending;
  await repliesRead(page, new URL(response.url()).pathname);
}

async function openGames(page) {
  await page.click('.nav [data-page="games"]');
  await page.waitForSelector("#game-grid .game-card");
}

async function playCard(page, id) {
  await page.click(`#game-grid .game-card[data-game-id="${id}"] button`);
}

// What each card shows, in grid order.
const cards = (page) =>
  page.$$eval("#game-grid .game-card", (list) =>
    list.map((card) => {
      const button = card.querySelector("button");
      const cover = card.firstElementChild;
      return {
        id: card.dataset.gameId,
        badge: card.querySelector(".game-badge").textContent,
        title: card.querySelector("h3").textContent,
        line: card.querySelector("p").textContent,
        button: button.textContent,
        primary: button.classList.contains("primary"),
        disabled: button.disabled,
        cover: cover.tagName === "IMG" ? cover.getAttribute("src") + " | " + cover.alt : cover.textContent,
      };
    }),
  );

describe("the games grid", hangLimit, () => {
  test("cards, search and count; a missing cover becomes a block", async () => {
    const { page, context, problems, covers } = await studio();
    await openGames(page);
    await page.waitForFunction(() => document.querySelector('[data-game-id="puzzler"] .game-cover-fallback'));
    assert.equal(await textOf(page, "#page-title"), "Games");
    assert.equal(await textOf(page, "#game-count"), "4 games");
    assert.deepEqual(await cards(page), [
      {
        id: "tumblo",
        badge: "Stacking",
        title: "Tumblo",
        line: "Stack the blocks your viewers send.",
        button: "Play game",
        primary: true,
        disabled: false,
        cover: "/api/games/tumblo/cover?v=1 | Tumblo cover",
      },
      {
        id: "qorva-stars",
        badge: "Arena",
        title: "Qorva Stars",
        line: "The arena game, played in the emulator.",
        button: "Play game",
        primary: true,
        disabled: false,
        cover: "/api/games/qorva-stars/cover?v=1 | Qorva Stars cover",
      },
      { id: "puzzler", badge: "web", title: "Puzzler", line: "Quiet tile puzzles.", button: "Coming soon…", primary: false, disabled: true, cover: "✦" },
      { id: "plain", badge: "Game", title: "plain", line: "", button: "Play game", primary: true, disabled: false, cover: "/api/games/plain/cover?v=1 | plain cover" },
    ]);
    await page.screenshot({ path: screenshotPath("games-grid.png"), fullPage: true });

    // Title, description and genre are searched, trimmed and without regard to case.
    for (const [search, expected] of [
      ["  ARENA ", ["qorva-stars"]],
      ["tile puzz", ["puzzler"]],
      ["stacking", ["tumblo"]],
      ["e", ["tumblo", "qorva-stars", "puzzler"]],
    ]) {
      await page.fill("#game-search", search);
      assert.deepEqual((await cards(page)).map((c) => c.id), expected, search);
      assert.equal(await textOf(page, "#game-count"), expected.length + " games", search);
    }
    await page.fill("#game-search", "no such game");
    assert.equal(await textOf(page, "#game-grid"), "No games match your search.");
    assert.equal(await textOf(page, "#game-count"), "0 games");
    await page.fill("#game-search", "");
    assert.equal((await cards(page)).length, 4);

    // Every search rebuilt the grid, and no cover was asked for twice.
    assert.deepEqual([...covers].sort(), ["/api/games/plain/cover?v=1", "/api/games/puzzler/cover?v=1", "/api/games/qorva-stars/cover?v=1", "/api/games/tumblo/cover?v=1"]);
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
    await context.close();
  });
});

describe("catalogue loading", hangLimit, () => {
  test("an identical reply keeps the grid; a changed one rebuilds it with the same covers; catalog-changed asks for new covers", async () => {
    let catalog = CATALOG;
    const { page, session, context, covers } = await studio({ catalog: () => ({ body: catalog }) });
    await page.evaluate(() => {
      window.catalogEvents = 0;
      window.addEventListener("vantorelle:catalog", () => (window.catalogEvents += 1));
    });
    await openGames(page);
    // Tag a card and its cover: only a rebuild can lose the tag.
    await page.$eval('[data-game-id="tumblo"]', (card) => (card.dataset.tagged = "yes"));
    await page.$eval('[data-game-id="tumblo"] img', (img) => (img.dataset.tagged = "yes"));
    await page.click('.nav [data-page="dashboard"]');
    const again = page.waitForResponse((r) => r.url().endsWith("/api/catalog"));
    await page.click('.nav [data-page="games"]');
    await settled(page, again);
    assert.equal(await page.$eval('[data-game-id="tumblo"]', (card) => card.dataset.tagged), "yes");
    assert.equal(await page.evaluate(() => window.catalogEvents), 0);

    catalog = { games: [{ ...TUMBLO, title: "Tumblo Deluxe" }, ARENA, PUZZLER, PLAIN] };
    await page.click('.nav [data-page="dashboard"]');
    await page.click('.nav [data-page="games"]');
    await page.waitForFunction(() => document.querySelector('[data-game-id="tumblo"] h3').textContent === "Tumblo Deluxe");
    assert.equal(await page.$eval('[data-game-id="tumblo"]', (card) => card.dataset.tagged), undefined);
    assert.equal(await page.$eval('[data-game-id="tumblo"] img', (img) => img.dataset.tagged), "yes");
    assert.equal(await page.evaluate(() => window.catalogEvents), 1);
    assert.equal(covers.filter((c) => c.startsWith("/api/games/tumblo/")).length, 1);

    session.push({ type: "catalog-changed" });
    await page.waitForFunction(() => document.querySelector('[data-game-id="tumblo"] img').getAttribute("src").endsWith("?v=2"));
    await waitFor(() => covers.includes("/api/games/tumblo/cover?v=2"), { what: "the new cover" });
    assert.equal(await page.evaluate(() => window.catalogEvents), 2);
    // The failed cover of the older version is asked for again under the new one, once.
    await waitFor(() => covers.includes("/api/games/puzzler/cover?v=2"), { what: "the new fallback cover" });
    assert.equal(covers.length, 8);
    await context.close();
  });

  test("a game listed twice has its cover on both cards", async () => {
    const { page, context } = await studio({ catalog: () => ({ body: { games: [TUMBLO, { ...TUMBLO, title: "Tumblo again" }] } }) });
    await openGames(page);
    assert.deepEqual((await cards(page)).map((c) => c.cover), [
      "/api/games/tumblo/cover?v=1 | Tumblo cover",
      "/api/games/tumblo/cover?v=1 | Tumblo cover",
    ]);
    await context.close();
  });

  test("a failure shows in the grid only while no games were loaded", async () => {
    let reply = { status: 503, body: { error: "Connect to Vantorelle first." } };
    const { page, context } = await studio({ catalog: () => reply });
    await page.click('.nav [data-page="games"]');
    await page.waitForFunction(() => document.getElementById("game-grid").textContent === "Game catalog unavailable.");
    reply = { body: CATALOG };
    await page.click('.nav [data-page="dashboard"]');
    await page.click('.nav [data-page="games"]');
    await page.waitForSelector("#game-grid .game-card");
    reply = { status: 500, body: {} };
    await page.click('.nav [data-page="dashboard"]');
    const failed = page.waitForResponse((r) => r.url().endsWith("/api/catalog"));
    await page.click('.nav [data-page="games"]');
    await settled(page, failed);
    assert.equal((await cards(page)).length, 4);
    await context.close();
  });

  test("the catalogue is asked for again every 60 s while online", async () => {
    const { page, calls, session, context } = await studio({ clock: true });
    const earlier = count(calls, "/api/catalog");
    await page.clock.runFor(60000);
    await waitFor(() => count(calls, "/api/catalog") === earlier + 1, { what: "refresh" });
    session.push({ type: "relay-status", link: { state: "connecting" } });
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Connecting…");
    await page.clock.runFor(60000);
    await requestsSeen(page);
    assert.equal(count(calls, "/api/catalog"), earlier + 1);
    await context.close();
  });
});

describe("web games", hangLimit, () => {
  test("Play game launches into the frame, selects the game and fills the rail; Stop leaves the dashboard panel", async () => {
    const { page, session, calls, plays, context, problems } = await studio();
    await openGames(page);
    await playCard(page, "tumblo");
    await page.waitForSelector("#page-playing:not(.hidden)");
    assert.deepEqual(await session.message("select-game"), { type: "select-game", game: "tumblo" });
    assert.equal(await textOf(page, "#page-title"), "Now playing");
    assert.equal(await textOf(page, "#playing-title"), "Tumblo");
    assert.equal(await textOf(page, "#playing-subtitle"), "Stack the blocks your viewers send.");
    assert.equal(await textOf(page, "#selected-name"), "Tumblo");
    assert.equal(await textOf(page, "#selected-description"), "Stack the blocks your viewers send.");
    assert.equal(await shown(page, "#playing-empty"), false);
    assert.equal(await shown(page, "#game-frame"), true);
    assert.equal(await shown(page, "#emulator-panel"), false);
    assert.deepEqual(await gameButtons(page), { "game-fullscreen": false, "game-reload": false, "game-stop": false });
    const frame = await page.$eval("#game-frame", (f) => [f.getAttribute("src"), f.getAttribute("allow"), f.title]);
    assert.deepEqual(frame, ["/api/play/tumblo/", "autoplay; fullscreen", "Running game"]);
    await waitFor(() => plays.length === 1, { what: "the game page" });
    assert.equal(count(calls, "/api/games/tumblo/launch", "POST"), 1);

    assert.equal(await textOf(page, "#action-context"), "Tumblo · Send an action to the running game.");
    assert.deepEqual(await page.$$eval("#action-buttons button", (b) => b.map((x) => [x.textContent, x.className])), [
      ["Jump", "secondary action-button"],
      ["kill", "secondary action-button"],
      ["Reset progress", "danger action-button"],
    ]);

    // The live rail repeats the dashboard's feed.
    session.push({ type: "action", action: { type: "jump" } });
    await page.waitForFunction(() => document.querySelector("#rail-feed li").textContent.endsWith("  Action · jump"));
    assert.equal(await page.$eval("#event-feed li", (li) => li.textContent.endsWith("  Action · jump")), true);

    await page.click("#game-reload");
    await waitFor(() => plays.length === 2, { what: "the reloaded game page" });
    await page.screenshot({ path: screenshotPath("now-playing-web.png") });

    await page.click("#game-stop");
    await waitFor(() => count(calls, "/api/games/stop", "POST") === 1, { what: "stop" });
    assert.equal(await page.$eval("#game-frame", (f) => f.getAttribute("src")), "about:blank");
    assert.equal(await shown(page, "#playing-tools"), false);
    assert.equal(await textOf(page, "#playing-empty"), "Open the Games page and choose a playable game.");
    assert.equal(await textOf(page, "#playing-title"), "No game selected");
    assert.equal(await textOf(page, "#playing-subtitle"), "Choose a browser game from your library.");
    assert.equal(await textOf(page, "#action-context"), "Select a game first.");
    assert.equal(await page.$$eval("#action-buttons > *", (b) => b.length), 0);
    assert.equal(await page.evaluate(() => window.VantorelleState.selected), null);
    assert.equal(await textOf(page, "#selected-name"), "Tumblo");
    assert.equal(session.sent.filter((m) => m.type === "select-game").length, 1);
    // With nothing running, the game's buttons can do nothing and say so.
    assert.deepEqual(await gameButtons(page), { "game-fullscreen": true, "game-reload": true, "game-stop": true });
    assert.equal(plays.length, 2);
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
    await context.close();
  });

  test("a failed launch goes to the dashboard notice and selects nothing", async () => {
    for (const [answer, message] of [
      [{ status: 403, body: { error: "This game is not installed." } }, "This game is not installed."],
      [{ status: 500, body: {} }, "Launch failed (500)"],
      [{ body: { launchPath: "/play/x" } }, "Invalid game launch response."],
      [{ body: { emulator: true } }, "Invalid game launch response."],
    ]) {
      const { page, session, context } = await studio({ api: { "/api/games/tumblo/launch": () => answer } });
      await openGames(page);
      await playCard(page, "tumblo");
      await page.waitForFunction((m) => document.getElementById("source-detail").textContent === m, message);
      assert.equal(await page.evaluate(() => window.VantorelleState.selected), null, message);
      assert.equal(await textOf(page, "#page-title"), "Games", message);
      assert.equal(await textOf(page, "#selected-name"), "None selected", message);
      assert.equal(session.sent.filter((m) => m.type === "select-game").length, 0, message);
      await context.close();
    }
  });

  test("test actions carry the test name and the action's fields; an empty name is Vantorelle", async () => {
    const { page, session, context } = await studio({ clock: true, storage: { "vantorelle-test-name": "  Robo Ann  " } });
    assert.equal(await page.inputValue("#test-name"), "Robo Ann");
    await openGames(page);
    await playCard(page, "tumblo");
    await page.waitForSelector("#page-playing:not(.hidden)");

    await page.click("#action-buttons >> text=Jump");
    assert.deepEqual(await session.message("test-action"), {
      type: "test-action",
      name: "Robo Ann",
      action: { type: "jump", count: 2, height: 300 },
    });
    assert.equal(await page.$eval("#action-buttons button", (b) => b.classList.contains("sent")), true);
    await page.clock.runFor(499);
    assert.equal(await page.$eval("#action-buttons button", (b) => b.classList.contains("sent")), true);
    await page.clock.runFor(2);
    assert.equal(await page.$eval("#action-buttons button", (b) => b.classList.contains("sent")), false);

    await page.fill("#test-name", "   ");
    await page.click("#action-buttons >> text=kill");
    // The action's type is its id, whatever its fields say.
    assert.deepEqual(await session.message("test-action", 2), {
      type: "test-action",
      name: "Vantorelle",
      action: { type: "kill", who: "{username}" },
    });
    assert.equal(await page.inputValue("#test-name"), "Vantorelle");
    assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-test-name")), "Vantorelle");
    await page.fill("#test-name", " Zed ");
    await page.locator("#test-name").blur();
    assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-test-name")), "Zed");

    // A closed session sends nothing and marks nothing.
    await page.evaluate(() => window.VantorelleState.socket.close());
    await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Connecting…");
    await page.click("#action-buttons >> text=Jump");
    assert.equal(await textOf(page, "#source-detail"), "The live session is reconnecting automatically. Try again shortly.");
    assert.equal(await page.$eval("#action-buttons button", (b) => b.classList.contains("sent")), false);
    assert.equal(session.sent.filter((m) => m.type === "test-action").length, 2);
    await context.close();
  });

  test("a game without test actions says so; Tumblo's reset asks first and reports its outcome", async () => {
    let reset = { body: { ok: true, status: "requested" } };
    const { page, calls, context } = await studio({ api: { "/api/games/tumblo/reset": () => reset } });
    await openGames(page);
    await playCard(page, "plain");
    await page.waitForSelector("#page-playing:not(.hidden)");
    assert.equal(await textOf(page, "#action-context"), "plain · Send an action to the running game.");
    assert.equal(await textOf(page, "#action-buttons"), "This game has no manual test actions.");
    assert.equal(await textOf(page, "#playing-subtitle"), "");

    await page.click('.nav [data-page="games"]');
    await playCard(page, "tumblo");
    await page.waitForFunction(() => document.getElementById("action-context").textContent.startsWith("Tumblo"));
    await page.click("#action-buttons >> text=Reset progress");
    await page.waitForSelector("#vt-dialog:not(.hidden)");
    assert.equal(await textOf(page, "#vt-dialog-title"), "Reset Tumblo progress?");
    assert.equal(
      await textOf(page, "#vt-dialog-text"),
      "Tumblo goes back to the first level and its saved progress is erased. This cannot be undone.",
    );
    assert.equal(await textOf(page, "#vt-dialog-ok"), "Reset progress");
    assert.equal(await page.$eval("#vt-dialog-ok", (b) => b.className), "danger");
    await page.click("#vt-dialog-cancel");
    assert.equal(count(calls, "/api/games/tumblo/reset"), 0);

    await page.click("#action-buttons >> text=Reset progress");
    await page.click("#vt-dialog-ok");
    await page.waitForFunction(() => document.querySelector("#rail-feed li").textContent.endsWith("  Tumblo reset requested"));
    const request = calls.find((c) => c.path === "/api/games/tumblo/reset");
    assert.equal(request.method, "POST");
    const url = await page.evaluate(() => performance.getEntriesByType("resource").find((e) => e.name.includes("/reset")).name);
    assert.equal(new URL(url).search, "?name=qorva%20test");

    for (const [answer, message] of [
      [{ status: 403, body: { error: "Start this game from the Games page." } }, "Start this game from the Games page."],
      [{ status: 503, body: {} }, "Reset failed (503)"],
    ]) {
      reset = answer;
      await page.click("#action-buttons >> text=Reset progress");
      await page.click("#vt-dialog-ok");
      await page.waitForFunction((m) => document.querySelector("#rail-feed li").textContent.endsWith("  Reset error · " + m), message);
      assert.equal(await textOf(page, "#source-detail"), message);
      assert.equal(await page.isDisabled("#action-buttons >> text=Reset progress"), false);
    }
    await context.close();
  });

  test("Fullscreen: a refusal goes to the notice; the exit button shows exactly while full screen", async () => {
    const { page, context } = await studio({
      before: (p) =>
        p.addInitScript(() => {
          const real = Element.prototype.requestFullscreen;
          Element.prototype.requestFullscreen = function () {
            if (window.refuseFullscreen) return Promise.reject(new TypeError("Permissions check failed"));
            return real.call(this);
          };
        }),
    });
    await page.click('.nav [data-page="playing"]');
    assert.deepEqual(await gameButtons(page), { "game-fullscreen": true, "game-reload": true, "game-stop": true });

    await openGames(page);
    await playCard(page, "tumblo");
    await page.waitForSelector("#page-playing:not(.hidden)");
    await page.evaluate(() => (window.refuseFullscreen = true));
    await page.click("#game-fullscreen");
    await page.waitForFunction(() => document.getElementById("source-detail").textContent === "Fullscreen unavailable: Permissions check failed");

    await page.evaluate(() => (window.refuseFullscreen = false));
    assert.equal(await shown(page, "#exit-fullscreen"), false);
    await page.click("#game-fullscreen");
    await page.waitForFunction(() => document.fullscreenElement && document.fullscreenElement.id === "game-stage");
    await page.waitForSelector("#exit-fullscreen:not(.hidden)");
    assert.equal(await textOf(page, "#exit-fullscreen"), "Exit fullscreen (Esc)");
    await page.click("#exit-fullscreen");
    await page.waitForFunction(() => document.fullscreenElement === null);
    await page.waitForSelector("#exit-fullscreen", { state: "hidden" });
    await context.close();
  });
});

// Status replies handed out one per request, the last one repeated.
function statusSequence(statuses) {
  let next = 0;
  return () => ({ body: statuses[Math.min(next++, statuses.length - 1)] });
}

const setupRecord = (fields) => ({ busy: false, error: null, progress: null, ready: false, step: "", ...fields });
const match = (page) =>
  page.$$eval("#emulator-match dd", (list) => list.map((dd) => dd.textContent));
const barWidth = (page) => page.$eval("#emulator-bar", (bar) => bar.style.width);
const sliding = (page) => page.$eval("#emulator-progress", (bar) => bar.classList.contains("busy"));

async function playArena(page) {
  await openGames(page);
  await playCard(page, "qorva-stars");
  await page.waitForSelector("#emulator-panel:not(.hidden)");
}

describe("the arena game", hangLimit, () => {
  test("launch, then each 2 s status drives the step, the bar, the error and the match box", async () => {
    const running = { online: true, name: "Arena EU", inMatch: true, heist: true, robots: 3, queued: 2, safeHp: 1000000, matchMinutes: 5 };
    const statuses = [
      { setup: setupRecord({ busy: true, step: "Looking for BlueStacks…" }), server: null },
      { setup: setupRecord({ busy: true, step: "Downloading the game… 60 / 120 MB", progress: 0.5 }), server: null },
      { setup: setupRecord({ error: "BlueStacks 5 is not installed.", step: "Looking for BlueStacks…" }), server: null },
      // Try again: the set-up runs once more.
      { setup: setupRecord({ busy: true, step: "Looking for BlueStacks…" }), server: null },
      { setup: setupRecord({ ready: true, step: "QORVA Stars is running." }), server: running },
      { setup: setupRecord({ ready: true }), server: { error: "QORVA Stars is unavailable right now; your other games still work." } },
      { setup: setupRecord({ ready: true }), server: { online: false } },
      { setup: setupRecord({ ready: true }), server: { online: true, ready: true, inMatch: true } },
      { setup: setupRecord({ ready: true }), server: { online: true, inMatch: true, heist: false } },
    ];
    const { page, session, calls, context } = await studio({ clock: true, api: { "/api/games/qorva-stars/status": statusSequence(statuses) } });
    await playArena(page);
    assert.deepEqual(await session.message("select-game"), { type: "select-game", game: "qorva-stars" });
    assert.equal(await textOf(page, "#playing-title"), "Qorva Stars");
    assert.equal(await textOf(page, "#selected-name"), "Qorva Stars");
    assert.equal(await page.$eval("#game-frame", (f) => f.getAttribute("src")), "about:blank");
    assert.equal(await shown(page, "#game-frame"), false);
    assert.equal(await textOf(page, "#action-context"), "Qorva Stars · Send an action to the running game.");
    assert.equal(await textOf(page, "#action-buttons"), "This game has no manual test actions.");

    // Each status is shown once the page shows what only that status says.
    const tick = async (n, shows, { advance = n > 0 } = {}) => {
      if (advance) await page.clock.runFor(2000);
      await waitFor(() => count(calls, "/api/games/qorva-stars/status", "GET") === n + 1, { what: `status #${n + 1}` });
      await page.waitForFunction(shows);
    };

    await tick(0, () => document.getElementById("emulator-step").textContent === "Looking for BlueStacks…");
    assert.equal(await sliding(page), true);
    assert.equal(await shown(page, "#emulator-error"), false);
    assert.equal(await shown(page, "#emulator-retry"), false);
    assert.deepEqual(await match(page), ["–", "–", "0", "0"]);

    await tick(1, () => document.getElementById("emulator-step").textContent.startsWith("Downloading"));
    assert.equal(await textOf(page, "#emulator-step"), "Downloading the game… 60 / 120 MB");
    assert.equal(await sliding(page), false);
    assert.equal(await barWidth(page), "50%");

    await tick(2, () => document.getElementById("emulator-step").textContent === "Could not start the game");
    assert.equal(await textOf(page, "#emulator-step"), "Could not start the game");
    assert.equal(await textOf(page, "#emulator-error"), "BlueStacks 5 is not installed.");
    assert.equal(await shown(page, "#emulator-error"), true);
    assert.equal(await shown(page, "#emulator-retry"), true);
    assert.equal(await barWidth(page), "0%");

    await page.click("#emulator-retry");
    await waitFor(() => count(calls, "/api/games/qorva-stars/launch", "POST") === 2, { what: "the second launch" });
    // The new launch asks for a status at once.
    await tick(3, () => document.getElementById("emulator-step").textContent === "Looking for BlueStacks…", { advance: false });
    assert.equal(await shown(page, "#emulator-error"), false);
    assert.equal(await shown(page, "#emulator-retry"), false);
    assert.equal(await textOf(page, "#emulator-step"), "Looking for BlueStacks…");

    await tick(4, () => document.getElementById("emulator-step").textContent === "QORVA Stars is running.");
    assert.equal(await textOf(page, "#emulator-step"), "QORVA Stars is running.");
    assert.equal(await barWidth(page), "100%");
    assert.deepEqual(await match(page), ["Arena EU", "Starting…", "3", "2"]);
    await page.screenshot({ path: screenshotPath("now-playing-arena.png") });

    await tick(5, () => document.getElementById("emulator-step").textContent === "Getting ready…");
    assert.equal(await shown(page, "#emulator-match"), false);
    assert.equal(await textOf(page, "#emulator-error"), "QORVA Stars is unavailable right now; your other games still work.");
    assert.equal(await shown(page, "#emulator-retry"), false);
    assert.equal(await textOf(page, "#emulator-step"), "Getting ready…");

    await tick(6, () => document.getElementById("emulator-game").textContent === "Not connected yet");
    assert.equal(await shown(page, "#emulator-match"), true);
    assert.equal(await shown(page, "#emulator-error"), false);
    assert.deepEqual(await match(page), ["Not connected yet", "In the lobby", "0", "0"]);
    await tick(7, () => document.getElementById("emulator-state").textContent === "Heist running");
    assert.deepEqual(await match(page), ["Online", "Heist running", "0", "0"]);
    await tick(8, () => document.getElementById("emulator-state").textContent === "Not Heist");
    assert.deepEqual(await match(page), ["Online", "Not Heist", "0", "0"]);

    // Statuses that carry no settings, or the remembered ones, never cost a settings call.
    assert.equal(count(calls, "/api/games/qorva-stars/settings"), 0);
    await context.close();
  });

  test("a server value that differs is put back once, silently, and not again while that request runs", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const { page, calls, context } = await studio({
      clock: true,
      api: {
        "/api/games/qorva-stars/status": () => ({
          body: { setup: setupRecord({ ready: true }), server: { online: true, safeHp: 500000, matchMinutes: "5" } },
        }),
        "/api/games/qorva-stars/settings": async (call) => {
          if (count(calls, "/api/games/qorva-stars/settings") === 1) await held;
          return { body: { ok: true, ...call.body } };
        },
      },
    });
    await playArena(page);
    await waitFor(() => count(calls, "/api/games/qorva-stars/settings") === 1, { what: "the setting put back" });
    assert.deepEqual(calls.find((c) => c.path === "/api/games/qorva-stars/settings").body, { safeHp: 1000000 });
    await page.clock.runFor(2000);
    await waitFor(() => count(calls, "/api/games/qorva-stars/status") === 2, { what: "the second status" });
    // The fake has seen the second status, but the page may not have had its answer yet; a tick
    // while it still asks is skipped, so the clock moves on until the third one goes out.
    await waitFor(
      async () => {
        await page.clock.runFor(2000);
        return count(calls, "/api/games/qorva-stars/status") >= 3;
      },
      { what: "the third status" },
    );
    // Once the page has read that status, anything it asked for because of it has been seen.
    await repliesRead(page, "/api/games/qorva-stars/status", 3);
    await requestsSeen(page);
    assert.equal(count(calls, "/api/games/qorva-stars/settings"), 1);

    // Once that request has ended, a status that still differs sends it again.
    release();
    await waitFor(
      async () => {
        await page.clock.runFor(2000);
        return count(calls, "/api/games/qorva-stars/settings") === 2;
      },
      { what: "the setting put back again" },
    );
    assert.equal(await textOf(page, "#safe-hp-note"), "From 1,000 to 16,000,000. Changes the match right away.");
    assert.equal(await textOf(page, "#match-min-note"), "From 5 to 45 minutes. Starts with the next match.");
    assert.ok(calls.every((c) => c.path !== "/api/games/qorva-stars/settings" || c.body.matchMinutes === undefined));
    await context.close();
  });

  test("settings are checked, remembered, marked and confirmed", async () => {
    let answer = null;
    const { page, calls, context } = await studio({
      storage: { "vantorelle-safe-hp": "5000000", "vantorelle-match-minutes": "46" },
      api: {
        "/api/games/qorva-stars/status": () => ({ body: { setup: setupRecord({ busy: true }), server: null } }),
        "/api/games/qorva-stars/settings": (call) => answer || { body: { ok: true, ...call.body } },
      },
    });
    const chosen = (id) => page.$$eval(`#${id}-presets .chosen`, (list) => list.map((b) => b.textContent));
    const settingCalls = () => calls.filter((c) => c.path === "/api/games/qorva-stars/settings").map((c) => c.body);
    // A stored value outside the range counts as the default.
    assert.equal(await page.inputValue("#safe-hp"), "5000000");
    assert.deepEqual(await chosen("safe-hp"), ["5M"]);
    assert.equal(await page.inputValue("#match-min"), "5");
    assert.deepEqual(await chosen("match-min"), ["5"]);
    assert.deepEqual(await page.$$eval("#safe-hp-presets button", (l) => l.map((b) => b.textContent)), ["100K", "500K", "1M", "5M", "16M"]);
    assert.deepEqual(await page.$$eval("#match-min-presets button", (l) => l.map((b) => b.textContent)), ["5", "10", "15", "20", "30", "45"]);
    await playArena(page);

    for (const entry of ["1500.5", "999", "16000001", "", "-5000"]) {
      await page.fill("#safe-hp", entry);
      await page.click("#safe-hp-apply");
      assert.equal(await textOf(page, "#safe-hp-note"), "Enter a whole number from 1,000 to 16,000,000.", entry);
      assert.equal(await page.$eval("#safe-hp-note", (n) => n.classList.contains("bad")), true);
    }
    await page.fill("#match-min", "4");
    await page.press("#match-min", "Enter");
    assert.equal(await textOf(page, "#match-min-note"), "Enter a whole number of minutes from 5 to 45.");
    assert.deepEqual(settingCalls(), []);

    await page.fill("#safe-hp", "2000000");
    await page.press("#safe-hp", "Enter");
    await page.waitForFunction(() => document.getElementById("safe-hp-note").textContent === "Safe health set to 2,000,000.");
    assert.equal(await page.$eval("#safe-hp-note", (n) => n.classList.contains("bad")), false);
    assert.deepEqual(await chosen("safe-hp"), []);
    assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-safe-hp")), "2000000");

    await page.click("#match-min-presets >> text=30");
    await page.waitForFunction(() => document.getElementById("match-min-note").textContent === "Matches last 30 minutes, starting with the next one.");
    assert.equal(await page.inputValue("#match-min"), "30");
    assert.deepEqual(await chosen("match-min"), ["30"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-match-minutes")), "30");
    assert.deepEqual(settingCalls(), [{ safeHp: 2000000 }, { matchMinutes: 30 }]);

    for (const [reply, message] of [
      [{ status: 503, body: { error: "QORVA Stars is unavailable right now; your other games still work." } }, "QORVA Stars is unavailable right now; your other games still work."],
      [{ status: 400, body: {} }, "The game server did not accept the change."],
    ]) {
      answer = reply;
      await page.click("#safe-hp-presets >> text=16M");
      await page.waitForFunction((m) => document.getElementById("safe-hp-note").textContent === m, message);
      assert.equal(await page.$eval("#safe-hp-note", (n) => n.classList.contains("bad")), true);
    }
    // The value stays remembered even when the game server refused it: the next status puts it back.
    assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-safe-hp")), "16000000");
    await context.close();
  });

  test("choosing a web game, or Stop, ends the status polling", async () => {
    const { page, calls, context } = await studio({ clock: true });
    const statuses = () => count(calls, "/api/games/qorva-stars/status");
    await playArena(page);
    await waitFor(() => statuses() === 1, { what: "the first status" });
    await page.clock.runFor(2000);
    await waitFor(() => statuses() === 2, { what: "the second status" });

    await page.click('.nav [data-page="games"]');
    await playCard(page, "tumblo");
    await page.waitForFunction(() => document.getElementById("playing-title").textContent === "Tumblo");
    assert.equal(await shown(page, "#emulator-panel"), false);
    assert.equal(await shown(page, "#game-frame"), true);
    await page.clock.runFor(6000);
    await requestsSeen(page);
    assert.equal(statuses(), 2);

    await page.click('.nav [data-page="games"]');
    await playArena(page);
    await waitFor(() => statuses() === 3, { what: "polling again" });
    await page.click("#game-stop");
    assert.equal(await shown(page, "#emulator-panel"), false);
    assert.equal(await shown(page, "#game-frame"), false, "the tools are hidden with the frame in them");
    await page.clock.runFor(6000);
    await requestsSeen(page);
    assert.equal(statuses(), 3);
    await context.close();
  });

  test("the app lock stops the running game once", async () => {
    const { page, session, calls, context } = await studio({ clock: true });
    await playArena(page);
    session.push({ type: "maintenance", enabled: true, message: "Back soon." });
    await page.waitForSelector("#app-lock:not(.hidden)");
    await waitFor(() => count(calls, "/api/games/stop", "POST") === 1, { what: "stop" });
    assert.equal(await textOf(page, "#playing-title"), "No game selected");
    const earlier = count(calls, "/api/games/qorva-stars/status");
    await page.clock.runFor(4000);
    await requestsSeen(page);
    assert.equal(count(calls, "/api/games/qorva-stars/status"), earlier);
    await context.close();
  });
});

// The real program linked to the fake services, with the sample content of the build.
// The window's inner sizes: the default and the smallest it can be made.
const WINDOW_SIZES = [
  { width: 1360, height: 860 },
  { width: 1024, height: 680 },
];

// How Now playing sits in the window: whether the page can scroll, the play layout's height,
// and how many of the rail feed's entries show whole.
const playingFit = (page) =>
  page.evaluate(() => {
    const feed = document.getElementById("rail-feed").getBoundingClientRect();
    const whole = [...document.querySelectorAll("#rail-feed li")].filter((li) => {
      const r = li.getBoundingClientRect();
      return r.top >= feed.top - 0.5 && r.bottom <= feed.bottom + 0.5;
    });
    return {
      pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      layout: document.getElementById("playing-tools").getBoundingClientRect().height,
      wholeEntries: whole.length,
    };
  });

// The words of an element's text that the browser broke over two lines.
const brokenWords = (page, selector) =>
  page.$$eval(selector, (list) =>
    list.flatMap((element) => {
      const node = element.firstChild;
      const broken = [];
      for (const word of (node?.textContent ?? "").matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        if (range.getClientRects().length > 1) broken.push(word[0]);
      }
      return broken;
    }),
  );

describe("at the window's sizes", hangLimit, () => {
  test("the arena panel shows every digit of its largest settings and breaks no word of the match box", async () => {
    const { page, context } = await studio({
      viewport: { width: 1024, height: 680 },
      storage: { "vantorelle-safe-hp": "16000000", "vantorelle-match-minutes": "45" },
      api: {
        "/api/games/qorva-stars/status": () => ({
          body: {
            setup: setupRecord({ ready: true, step: "QORVA Stars is running." }),
            server: { online: true, name: "Demo brawler", ready: true, inMatch: true, heist: true, robots: 1234, queued: 56789, safeHp: 16000000, matchMinutes: 45 },
          },
        }),
      },
    });
    await playArena(page);
    await page.waitForFunction(() => document.getElementById("emulator-state").textContent === "Heist running");
    await page.screenshot({ path: screenshotPath("arena-panel-1024x680.png") });
    assert.deepEqual(await match(page), ["Demo brawler", "Heist running", "1234", "56789"]);
    assert.deepEqual(await brokenWords(page, "#emulator-match dd"), []);
    // A field whose text is wider than the room beside its spin buttons scrolls inside itself.
    const fields = await page.$$eval("#emulator-panel input[type=number]", (list) =>
      list.map((input) => [input.id, input.value, input.scrollWidth <= input.clientWidth]),
    );
    assert.deepEqual(fields, [
      ["safe-hp", "16000000", true],
      ["match-min", "45", true],
    ]);
    await context.close();
  });

  test("Now playing fits the window with either game: only the feed scrolls, with two whole entries or more", async () => {
    for (const viewport of WINDOW_SIZES) {
      const { page, session, context } = await studio({ viewport });
      // A feed longer than the rail, with entries of a live stream's length.
      for (let i = 0; i < 30; i++) session.push({ type: "live-event", event: { kind: "gift", user: `Viewer number ${i}`, giftName: "Galaxy" } });
      await page.waitForFunction(() => document.querySelectorAll("#rail-feed li").length === 30);
      for (const id of ["tumblo", "qorva-stars"]) {
        const name = `now-playing-${id}-${viewport.width}x${viewport.height}.png`;
        await openGames(page);
        await playCard(page, id);
        await page.waitForSelector(id === "tumblo" ? "#game-frame:not(.hidden)" : "#emulator-panel:not(.hidden)");
        await page.screenshot({ path: screenshotPath(name) });
        const fit = await playingFit(page);
        assert.equal(fit.pageScrolls, false, name);
        assert.equal(fit.layout, viewport.height - 175, name);
        assert.ok(fit.wholeEntries >= 2, `${name}: ${fit.wholeEntries} whole feed entries`);
      }
      await context.close();
    }
  });
});

describe("against the headless host and the fakes", hangLimit, () => {
  let fakes;
  let linked;

  before(async () => ({ fakes, host: linked } = await startLinkedHost(browser)));
  after(() => stopLinkedHost({ fakes, host: linked }));

  // The demo stream's own viewer events may come on top of a line of ours before it is looked at.
  const railShows = (page, line) =>
    page.waitForFunction((l) => [...document.querySelectorAll("#rail-feed li")].some((li) => li.textContent.endsWith("  " + l)), line);

  test("browse and search, play Tumblo, send test actions into its frame, stop; the arena panel shows the real set-up", async () => {
    const { page, context, problems } = await openPage(browser, linked);
    await signIn(page, "demo@vantorelle.test", "demo-password");
    await waitUntilConnected(page);

    await openGames(page);
    assert.equal(await textOf(page, "#game-count"), "2 games");
    assert.deepEqual((await cards(page)).map((c) => [c.id, c.button, c.disabled]), [
      ["tumblo", "Play game", false],
      ["qorva-stars", "Play game", false],
    ]);
    // Both covers come from the content folder and decode.
    await page.waitForFunction(() => [...document.querySelectorAll("#game-grid img")].every((img) => img.complete && img.naturalWidth > 0));
    assert.equal(await page.$$eval("#game-grid img", (list) => list.length), 2);
    await page.screenshot({ path: screenshotPath("games-grid-sample.png") });
    await page.fill("#game-search", "Units");
    assert.deepEqual((await cards(page)).map((c) => c.id), ["qorva-stars"]);
    await page.fill("#game-search", "");

    await playCard(page, "tumblo");
    await page.waitForSelector("#page-playing:not(.hidden)");
    const game = page.frameLocator("#game-frame");
    await game.locator("#status").filter({ hasText: /Waiting for actions…|Live/ }).waitFor({ timeout: 60000 });
    assert.equal(await textOf(page, "#selected-name"), "Tumblo");

    await page.fill("#test-name", "Robo");
    await page.click("#action-buttons >> text=Jump");
    await game.locator("#actions li", { hasText: "Robo → jump" }).waitFor({ timeout: 60000 });
    await railShows(page, "Action · jump");
    await page.click("#action-buttons >> text=Push left");
    await game.locator("#actions li", { hasText: "Robo → left" }).waitFor({ timeout: 60000 });
    // A full list holds the twelve newest lines, newest first (its oldest line comes back on top).
    for (let i = 1; i <= 12; i++) {
      await page.fill("#test-name", `R${i}`);
      await page.click("#action-buttons >> text=Jump");
    }
    await game.locator("#actions li", { hasText: "R12 → jump" }).waitFor({ timeout: 60000 });
    const lines = await game.locator("#actions li").allTextContents();
    // The demo stream's own actions may come between ours; the lines from before ours are gone.
    const ours = lines.filter((line) => /^R\d+ → jump$/.test(line));
    assert.equal(lines.length, 12);
    assert.deepEqual(ours, Array.from({ length: ours.length }, (_, k) => `R${12 - k} → jump`));
    assert.ok(!lines.some((line) => line.startsWith("Robo ")), lines.join(" | "));

    await page.click("#action-buttons >> text=Reset progress");
    await page.click("#vt-dialog-ok");
    await game.locator("#actions li", { hasText: "qorva test → reset_save" }).waitFor({ timeout: 60000 });
    await railShows(page, "Tumblo reset requested");
    await page.screenshot({ path: screenshotPath("now-playing-tumblo.png") });

    await page.click("#game-stop");
    assert.equal(await page.$eval("#game-frame", (f) => f.getAttribute("src")), "about:blank");
    await waitFor(
      async () => (await page.evaluate(() => fetch("/api/play/tumblo/", { cache: "no-store" }).then((r) => r.status))) === 403,
      { what: "the stopped game refused" },
    );

    // No BlueStacks here: the set-up stops with its reason, while the game server's match shows.
    await page.click('.nav [data-page="games"]');
    await playCard(page, "qorva-stars");
    await page.waitForSelector("#emulator-panel:not(.hidden)");
    await page.waitForFunction(() => document.getElementById("emulator-step").textContent === "Could not start the game", null, {
      timeout: 60000,
    });
    assert.notEqual(await textOf(page, "#emulator-error"), "");
    assert.equal(await shown(page, "#emulator-retry"), true);
    await page.waitForFunction(() => document.getElementById("emulator-game").textContent === "Demo brawler", null, { timeout: 60000 });
    // The demo stream keeps sending viewer actions into the match, so its robot counts move.
    const [matchGame, state, robots, waiting] = await match(page);
    assert.deepEqual([matchGame, state], ["Demo brawler", "Heist running"]);
    assert.match(robots, /^\d+$/);
    assert.match(waiting, /^\d+$/);
    await page.click("#match-min-presets >> text=20");
    await page.waitForFunction(() => document.getElementById("match-min-note").textContent === "Matches last 20 minutes, starting with the next one.");
    await page.screenshot({ path: screenshotPath("now-playing-arena-sample.png") });
    await page.click("#game-stop");

    assert.deepEqual(
      problems.filter((p) => !p.includes("Failed to load resource")),
      [],
    );
    await context.close();
  });
});

// Counts, in every frame, the animation frames and timers asked for that have not run yet and
// those that ran. Timers of a minute or more (the catalogue's refresh) are left out: they are not
// what keeps a page busy, and one may fall due at any moment of a long run.
function countCallbacks() {
  const pending = new Set();
  const calls = { ran: 0, pending: () => pending.size };
  Object.defineProperty(window, "vtCallbacks", { value: calls });
  const counted = (key, handler) =>
    function (...args) {
      pending.delete(key());
      calls.ran += 1;
      if (typeof handler === "function") handler.apply(this, args);
    };
  const frame = window.requestAnimationFrame.bind(window);
  const cancelFrame = window.cancelAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    const handle = frame(counted(() => "frame " + handle, callback));
    pending.add("frame " + handle);
    return handle;
  };
  window.cancelAnimationFrame = (handle) => {
    pending.delete("frame " + handle);
    cancelFrame(handle);
  };
  for (const [set, clear, repeats] of [
    ["setTimeout", "clearTimeout", false],
    ["setInterval", "clearInterval", true],
  ]) {
    const start = window[set].bind(window);
    const stop = window[clear].bind(window);
    window[set] = (handler, delay, ...rest) => {
      if (Number(delay) >= 60000) return start(handler, delay, ...rest);
      const run = counted(() => (repeats ? "" : "timer " + handle), handler);
      const handle = start(() => run(...rest), delay);
      pending.add("timer " + handle);
      return handle;
    };
    window[clear] = (handle) => {
      pending.delete("timer " + handle);
      stop(handle);
    };
  }
}

describe("at rest, against the host and fakes that send nothing unasked", hangLimit, () => {
  let quiet;

  before(async () => {
    quiet = await startLinkedHost(browser, { demo: false });
    await registerAccount(quiet.fakes, "quiet@vantorelle.test", "quiet password");
  });
  after(() => stopLinkedHost(quiet));

  test("with Tumblo's block at rest, no animation frame, timer or animation of the page or the game runs", async () => {
    const { page, context, problems } = await openPage(browser, quiet.host, { before: (p) => p.addInitScript(countCallbacks) });
    await signIn(page, "quiet@vantorelle.test", "quiet password");
    await waitUntilConnected(page);
    await openGames(page);
    await playCard(page, "tumblo");
    await page.waitForSelector("#page-playing:not(.hidden)");
    const game = page.frameLocator("#game-frame");
    await game.locator("#status").filter({ hasText: "Waiting for actions…" }).waitFor({ timeout: 60000 });
    // An action moves the block: the game's frames run until it is at rest again.
    await page.click("#action-buttons >> text=Jump");
    await game.locator("#actions li", { hasText: "→ jump" }).waitFor({ timeout: 60000 });
    const frames = [page.mainFrame(), page.frames().find((frame) => new URL(frame.url()).pathname.startsWith("/api/play/tumblo/"))];
    for (const frame of frames) await waitFor(() => frame.evaluate(() => window.vtCallbacks.pending() === 0), { what: `rest in ${frame.url()}` });
    const seen = () =>
      Promise.all(
        frames.map((frame) =>
          frame.evaluate(() => ({
            ran: window.vtCallbacks.ran,
            pending: window.vtCallbacks.pending(),
            running: document.getAnimations().filter((animation) => animation.playState === "running").length,
          })),
        ),
      );
    const atRest = await seen();
    assert.ok(atRest[1].ran > 0, "the game's frames ran while the block moved");
    // Nothing may happen here, so there is no event to wait for: the page and the game are
    // watched for two seconds.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.deepEqual(await seen(), atRest.map((frame) => ({ ...frame, pending: 0, running: 0 })));
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), []);
    await context.close();
  });
});

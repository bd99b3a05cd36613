// The actions editor: rules built from cards and gifts, saved to the relay and read back
// against the real program and the fake relay; then its failures and edge cases with the API
// answered by the test.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  account,
  launchBrowser,
  mockApi,
  mockSession,
  openPage,
  repliesRead,
  screenshotPath,
  signIn,
  startHost,
  startLinkedHost,
  stopLinkedHost,
  waitFor,
  waitUntilConnected,
} from "./harness.mjs";

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const textOf = (page, selector) => page.textContent(selector);
const ruleRows = (page) =>
  page.$$eval("#ax-rule-list .ax-rule", (rows) =>
    rows.map((row) => [row.querySelector("strong").textContent, row.querySelector("small").textContent]),
  );
const saveState = (page, text) =>
  page.waitForFunction((t) => document.getElementById("ax-save-state").textContent === t, text);
const RULE_ID = /^ax-[0-9a-z]+-[0-9a-z]{4}$/;
const realProblems = (problems) => problems.filter((p) => !p.includes("Failed to load resource"));

describe("against the program and the fake relay", () => {
  let fakes;
  let host;

  before(async () => ({ fakes, host } = await startLinkedHost(browser)));
  after(() => stopLinkedHost({ fakes, host }));

  const accountReply = (page) => page.waitForResponse((r) => new URL(r.url()).pathname === "/api/account");

  async function signedInEditor(page, reply) {
    if ((await reply).status() !== 200) {
      await signIn(page, "demo@vantorelle.test", "demo-password");
    }
    await page.waitForSelector("#studio:not(.hidden)", { timeout: 60000 });
    await waitUntilConnected(page);
    await page.click('.nav [data-page="creative"]');
    await page.waitForSelector("#ax-new:not([disabled])", { timeout: 60000 });
  }

  test("rules made from cards and gifts reach the relay exactly and come back after a reload", async () => {
    let reply;
    const { page, context, problems } = await openPage(browser, host, {
      before: (p) => {
        reply = accountReply(p);
      },
    });
    await signedInEditor(page, reply);
    assert.deepEqual(await page.$$eval("#ax-games [role=tab]", (tabs) => tabs.map((t) => [t.textContent, t.getAttribute("aria-selected")])), [
      ["Tumblo", "true"],
      ["Qorva Stars", "false"],
    ]);
    assert.equal(await page.isVisible("#ax-empty"), true);
    assert.equal(await page.isVisible("#ax-editor"), false);

    // A gift rule: the first card, then the gift, then a bigger card with an amount.
    await page.click("#ax-new");
    assert.deepEqual(await ruleRows(page), [["Jump", "Any gift · x1"]]);
    await page.click('#ax-gift-grid .ax-gift-tile[title^="Rose · 1 coins"]');
    await page.click('#ax-card-grid .ax-card-tile:has-text("Big jump")');
    await page.fill("#ax-amount", "5");
    assert.equal(await textOf(page, "#ax-amount-hint"), "A gift combo multiplies it. Maximum 100.");
    assert.equal(await textOf(page, "#ax-gift-caption"), "Rose · 1 coins");

    // A likes rule with a troll card and a sound.
    await page.click("#ax-new");
    await page.click('#ax-triggers [data-trigger="like"]');
    await page.click('#ax-card-grid .ax-card-tile:has-text("Push left")');
    await page.selectOption("#ax-sound", "chime");
    assert.deepEqual(await ruleRows(page), [
      ["Big jump", "Rose · x5"],
      ["Push left", "30 likes · x1"],
    ]);
    assert.equal(await textOf(page, "#ax-save-state"), "Unsaved changes");
    assert.equal(await page.$eval("#ax-save", (b) => b.classList.contains("dirty")), true);

    await page.click("#ax-save");
    await saveState(page, "Saved 2 actions ✓");
    assert.equal(await page.$eval("#ax-save", (b) => b.classList.contains("dirty")), false);

    const received = await (await fetch(fakes.admin + "/fakes/relay/messages?type=set-bindings")).json();
    assert.equal(received.messages.length, 1);
    const sent = received.messages[0];
    assert.equal(sent.game, "tumblo");
    const ids = sent.bindings.map((rule) => rule.id);
    for (const id of ids) assert.match(id, RULE_ID);
    assert.notEqual(ids[0], ids[1]);
    const expected = (likes) => [
      {
        id: ids[0],
        enabled: true,
        label: "Rose → Big jump",
        trigger: { type: "gift", giftName: "Rose" },
        action: { type: "jump", height: 400, count: 5, ui: { card: "bigjump", side: "help", hidden: false } },
        cooldownMs: 0,
        scale: [{ field: "count", base: 0, perRepeat: 5, min: 5, max: 100 }],
      },
      {
        id: ids[1],
        enabled: true,
        label: "30 likes → Push left",
        trigger: { type: likes, every: 30 },
        action: { type: "left", duration: 400, sound: "chime", ui: { card: "left", side: "troll", hidden: false } },
        cooldownMs: 0,
      },
    ];
    // The relay keeps its own trigger names.
    assert.deepEqual(sent.bindings, expected("likes"));

    // A reload forgets the page; the relay still has the rules.
    const read = page.waitForResponse((r) => r.url().endsWith("/api/games/tumblo/bindings") && r.request().method() === "GET");
    const again = accountReply(page);
    await page.reload();
    await signedInEditor(page, again);
    assert.deepEqual((await (await read).json()).bindings, expected("like"));
    assert.deepEqual(await ruleRows(page), [
      ["Big jump", "Rose · x5"],
      ["Push left", "30 likes · x1"],
    ]);
    assert.equal(await textOf(page, "#ax-save-state"), "");
    assert.equal(await page.inputValue("#ax-amount"), "5");
    await page.waitForFunction(() => document.getElementById("ax-gift-caption").textContent === "Rose · 1 coins");
    await page.screenshot({ path: screenshotPath("actions-editor.png"), fullPage: true });
    await page.click("#ax-rule-list .ax-rule:nth-child(2)");
    assert.equal(await page.inputValue("#ax-likes"), "30");
    assert.equal(await page.inputValue("#ax-sound"), "chime");
    assert.equal(await page.isVisible("#ax-gift-box"), false);
    assert.equal(await page.isVisible("#ax-amount-box"), false);
    assert.deepEqual(realProblems(problems), []);
    await context.close();
  });
});

describe("with the program's answers given by the test", () => {
  let host;

  before(async () => {
    host = await startHost(null);
  });

  after(async () => {
    await host?.stop();
  });

  const GAMES = [
    { id: "tumblo", title: "Tumblo", playable: true },
    { id: "beast-trail", title: "beast-trail", playable: true },
    { id: "qorva-stars", title: "Qorva Stars", playable: false },
    { id: "quiz", title: "Quiz", playable: true, actions: [] },
  ];
  const GIFTS = [
    { id: 5655, name: "Rose", coins: 1, image: "/api/gifts/5655/image" },
    { id: 5879, name: "Doughnut", coins: 30, image: null },
    { id: 11046, name: "Galaxy", coins: 1000, image: null },
  ];
  const roomGifts = (gifts = GIFTS) => ({ body: { capturedAt: null, gifts, room: "streamer_1", source: "room" } });
  const PIXEL = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
  const bindingsOf = (bindings, game = "tumblo") => ({ body: { bindings, customized: true, game } });
  const saved = (call) => ({ body: { ok: true, saved: call.body.bindings.length } });
  // A promise the test settles, for answers that must arrive late.
  function later() {
    let release;
    const promise = new Promise((resolve) => {
      release = resolve;
    });
    return { promise, release };
  }

  async function editor({ api = {}, games = GAMES, open = true, before: prepare } = {}) {
    let session;
    let calls;
    const opened = await openPage(browser, host, {
      before: async (p) => {
        session = await mockSession(p);
        calls = await mockApi(p, {
          "/api/account": () => ({ body: account() }),
          "/api/catalog": () => ({ body: { games } }),
          "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
          "/api/update": () => ({ status: 503, body: {} }),
          "/api/gifts": () => roomGifts(),
          "/api/games/tumblo/bindings": (call) => (call.method === "GET" ? bindingsOf([]) : saved(call)),
          ...api,
        });
        if (prepare) await prepare(p);
      },
    });
    const { page } = opened;
    await page.waitForSelector("#studio:not(.hidden)");
    await session.opened();
    await waitFor(() => calls.some((c) => c.path === "/api/update"), { what: "start-up finished" });
    if (open) await page.click('.nav [data-page="creative"]');
    const puts = (path = "/api/games/tumblo/bindings") => calls.filter((c) => c.method === "PUT" && c.path === path);
    // Ends the test's page; no script error may have happened on the way.
    const done = async () => {
      assert.deepEqual(realProblems(opened.problems), []);
      await opened.context.close();
    };
    return { ...opened, session, calls, puts, done };
  }

  test("while a game's rules have not loaded, neither Save nor + New action can replace them", async () => {
    const first = later();
    let reads = 0;
    const { page, session, puts, done } = await editor({
      api: {
        "/api/games/tumblo/bindings": async (call) => {
          if (call.method !== "GET") return saved(call);
          reads += 1;
          if (reads === 1) return first.promise;
          if (reads === 2) return { status: 503, body: { error: "Vantorelle did not answer in time." } };
          return bindingsOf([{ id: "ax-kept", enabled: true, label: "Follow → Jump", trigger: { type: "follow" }, action: { type: "jump", height: 150, count: 2 }, cooldownMs: 0 }]);
        },
      },
    });
    await saveState(page, "Loading…");
    assert.equal(await page.isDisabled("#ax-save"), true);
    assert.equal(await page.isDisabled("#ax-new"), true);
    assert.equal(await page.isVisible("#ax-empty"), false);
    first.release({ status: 503, body: { error: "Vantorelle is not connected yet." } });
    await saveState(page, "Vantorelle is not connected yet.");
    assert.equal(await page.isDisabled("#ax-save"), true);
    assert.equal(await page.isDisabled("#ax-new"), true);

    // The link comes back: the game is read again.
    session.push({ type: "relay-status", link: { state: "online" } });
    await saveState(page, "Vantorelle did not answer in time.");
    assert.equal(await page.isDisabled("#ax-save"), true);
    session.push({ type: "relay-status", link: { state: "online" } });
    await page.waitForSelector("#ax-save:not([disabled])");
    assert.equal(await page.isDisabled("#ax-new"), false);
    assert.deepEqual(await ruleRows(page), [["Jump", "Follow · x2"]]);
    assert.equal(puts().length, 0);
    await done();
  });

  test("the link coming back reads a clean game again but leaves unsaved rules as they are, asking nothing", async () => {
    const { page, session, calls, done } = await editor();
    const reads = () => calls.filter((c) => c.method === "GET" && c.path === "/api/games/tumblo/bindings").length;
    // The editor's own listener came first, so it has run once this one has.
    await page.evaluate(() => {
      window.onlineSeen = 0;
      window.addEventListener("vantorelle:online", () => (window.onlineSeen += 1));
    });
    let pushed = 0;
    const linkBack = async () => {
      session.push({ type: "relay-status", link: { state: "online" } });
      pushed += 1;
      await page.waitForFunction((n) => window.onlineSeen === n, pushed);
    };
    await page.waitForSelector("#ax-new:not([disabled])");
    const first = reads();
    await linkBack();
    await waitFor(() => reads() === first + 1, { what: "the clean game read again" });
    await page.waitForSelector("#ax-new:not([disabled])");

    await page.click("#ax-new");
    assert.deepEqual(await ruleRows(page), [["Jump", "Any gift · x1"]]);
    await linkBack();
    assert.equal(await page.isVisible("#vt-dialog"), false);
    assert.equal(reads(), first + 1);
    assert.deepEqual(await ruleRows(page), [["Jump", "Any gift · x1"]]);
    assert.equal(await textOf(page, "#ax-save-state"), "Unsaved changes");
    await done();
  });

  test("a refused save and a gift rule without a gift give Save back; the rules stay unsaved", async () => {
    let refuse = true;
    const { page, puts, done } = await editor({
      api: {
        "/api/games/tumblo/bindings": (call) => {
          if (call.method === "GET") return bindingsOf([]);
          return refuse ? { status: 400, body: { error: "Vantorelle did not answer in time." } } : saved(call);
        },
      },
    });
    await page.waitForSelector("#ax-new:not([disabled])");
    await page.click("#ax-new");
    await page.click('#ax-triggers [data-trigger="follow"]');
    await page.click("#ax-new");
    // The second rule keeps "Any gift": it is selected again when saving stops.
    await page.click("#ax-rule-list .ax-rule:nth-child(1)");
    await page.click("#ax-save");
    await saveState(page, "Pick a gift for every gift action first.");
    assert.equal(await page.$eval("#ax-rule-list .ax-rule:nth-child(2)", (r) => r.classList.contains("selected")), true);
    assert.equal(await page.isDisabled("#ax-save"), false);
    assert.equal(puts().length, 0);

    await page.click('#ax-gift-grid .ax-gift-tile[title^="Doughnut"]');
    await page.click("#ax-save");
    await saveState(page, "Vantorelle did not answer in time.");
    assert.equal(await page.isDisabled("#ax-save"), false);
    assert.equal(await page.$eval("#ax-save", (b) => b.classList.contains("dirty")), true);
    refuse = false;
    await page.click("#ax-save");
    await saveState(page, "Saved 2 actions ✓");
    assert.equal(puts().length, 2);
    assert.deepEqual(
      puts()[1].body.bindings.map((r) => [r.label, r.trigger]),
      [
        ["Follow → Jump", { type: "follow" }],
        ["Doughnut → Jump", { type: "gift", giftName: "Doughnut" }],
      ],
    );
    await done();
  });

  test("likes are whole numbers from 1 to 100,000; comments are trimmed and cut to 80 characters", async () => {
    const { page, puts, done } = await editor();
    await page.waitForSelector("#ax-new:not([disabled])");
    await page.click("#ax-new");
    await page.click('#ax-triggers [data-trigger="like"]');
    const cases = [
      ["2.5", 3],
      ["0.2", 1],
      ["0", 1],
      ["-4", 1],
      ["250000", 100000],
      ["", 1],
      ["45", 45],
    ];
    const labels = [];
    for (const [typed] of cases) {
      await page.fill("#ax-likes", typed);
      await page.dispatchEvent("#ax-likes", "change");
      labels.push([typed, (await ruleRows(page))[0][1], await page.inputValue("#ax-likes")]);
    }
    assert.deepEqual(
      labels,
      cases.map(([typed, every]) => [typed, every + " likes · x1", String(every)]),
    );

    await page.click('#ax-triggers [data-trigger="comment"]');
    await page.fill("#ax-comment", "   " + "j".repeat(100) + "  ");
    await page.dispatchEvent("#ax-comment", "change");
    assert.equal(await page.inputValue("#ax-comment"), "j".repeat(80));
    await page.click("#ax-save");
    await saveState(page, "Saved 1 action ✓");
    assert.deepEqual(puts()[0].body.bindings[0].trigger, { type: "comment", contains: "j".repeat(80) });
    assert.equal(puts()[0].body.bindings[0].label, "“" + "j".repeat(80) + "” → Jump");
    await page.fill("#ax-comment", "    ");
    await page.dispatchEvent("#ax-comment", "change");
    assert.deepEqual((await ruleRows(page))[0], ["Jump", "Comment · x1"]);

    // Back to likes: an emptied field gives the default 30; gift after like has no gift.
    await page.click('#ax-triggers [data-trigger="like"]');
    assert.deepEqual((await ruleRows(page))[0], ["Jump", "30 likes · x1"]);
    await page.click('#ax-triggers [data-trigger="gift"]');
    assert.deepEqual((await ruleRows(page))[0], ["Jump", "Any gift · x1"]);
    assert.equal(await textOf(page, "#ax-gift-caption"), "Gifts from @streamer_1");
    await done();
  });

  // Leaving a typed field is often the press on a tile itself: the field's change redraws the
  // editor, and the press must still end in that tile's click.
  test("a card or a rule pressed straight after typing a trigger value takes the click", async () => {
    const { page, puts, done } = await editor();
    await page.waitForSelector("#ax-new:not([disabled])");
    await page.click("#ax-new");
    await page.click('#ax-triggers [data-trigger="like"]');
    await page.fill("#ax-likes", "12");
    await page.click('#ax-card-grid .ax-card-tile:has-text("Big jump")');
    assert.deepEqual(await ruleRows(page), [["Big jump", "12 likes · x1"]]);
    assert.equal(await page.inputValue("#ax-likes"), "12");

    await page.click("#ax-new");
    await page.click('#ax-triggers [data-trigger="comment"]');
    await page.fill("#ax-comment", "  hello ");
    await page.click("#ax-rule-list .ax-rule >> nth=0");
    await page.waitForSelector('#ax-triggers [data-trigger="like"][aria-pressed="true"]');
    assert.deepEqual(await ruleRows(page), [
      ["Big jump", "12 likes · x1"],
      ["Jump", "“hello” · x1"],
    ]);
    assert.equal(await page.inputValue("#ax-likes"), "12");
    await page.click("#ax-save");
    await saveState(page, "Saved 2 actions ✓");
    assert.deepEqual(
      puts()[0].body.bindings.map((rule) => [rule.trigger, rule.action.ui.card]),
      [
        [{ type: "like", every: 12 }, "bigjump"],
        [{ type: "comment", contains: "hello" }, "jump"],
      ],
    );
    await done();
  });

  test("amounts: 0 gives the card's default, the maximum caps it, and a gift combo scales it", async () => {
    const { page, puts, done } = await editor();
    await page.waitForSelector("#ax-new:not([disabled])");
    await page.click("#ax-new");
    await page.click('#ax-gift-grid .ax-gift-tile[title^="Galaxy"]');
    const cases = [
      ["7", 7, "7"],
      ["0", 1, "1"],
      ["250", 100, "100"],
      ["3.4", 3, "3"],
    ];
    for (const [typed, count, shown] of cases) {
      await page.fill("#ax-amount", typed);
      await page.locator("#ax-amount").blur();
      assert.equal(await page.inputValue("#ax-amount"), shown, `typed ${typed}`);
      assert.deepEqual((await ruleRows(page))[0], ["Jump", "Galaxy · x" + count], `typed ${typed}`);
    }
    await page.click("#ax-save");
    await saveState(page, "Saved 1 action ✓");
    const [rule] = puts()[0].body.bindings;
    assert.equal(rule.action.count, 3);
    assert.deepEqual(rule.scale, [{ field: "count", base: 0, perRepeat: 3, min: 3, max: 100 }]);
    assert.equal(await textOf(page, "#ax-amount-title"), "How many");
    assert.equal(await textOf(page, "#ax-amount-unit"), "jumps");
    await done();
  });

  test("Try in running game sends the action without its card and plays its sound once, from the program's answer", async () => {
    const stored = {
      id: "ax-try",
      enabled: true,
      label: "Follow → Jump",
      trigger: { type: "follow" },
      action: { type: "jump", height: 150, count: 2, sound: "chime", soundVolume: 35, ui: { card: "jump", side: "help", hidden: false } },
      cooldownMs: 0,
    };
    const { page, session, done } = await editor({
      api: { "/api/games/tumblo/bindings": () => bindingsOf([stored]) },
    });
    await page.waitForSelector("#ax-editor:not(.hidden)");
    await page.evaluate(() => {
      window.playedSounds = [];
      const play = window.VantorellePlaySound;
      window.VantorellePlaySound = (...args) => {
        window.playedSounds.push(args);
        return play(...args);
      };
    });
    await page.click("#ax-try");
    const sent = await session.message("test-action");
    assert.deepEqual(sent, { type: "test-action", action: { type: "jump", height: 150, count: 2, sound: "chime", soundVolume: 35 } });
    assert.deepEqual(await page.evaluate(() => window.playedSounds), []);
    session.push({ type: "action", action: { ...sent.action, username: "Vantorelle", game: "tumblo" }, origin: { event: "manual", game: "tumblo" } });
    await page.waitForFunction(() => window.playedSounds.length > 0);
    await session.delivered(page);
    assert.deepEqual(await page.evaluate(() => window.playedSounds), [["chime", 35, undefined]]);
    await done();
  });

  test("stored rules: missing parts filled in, cards found again, a card id of another action ignored", async () => {
    const bindings = [
      { id: "ax-a", enabled: true, label: "old", trigger: { type: "like", every: 10 }, action: { type: "jump", height: 320, count: 4 }, cooldownMs: 0 },
      {
        id: "ax-b",
        enabled: false,
        label: "old",
        trigger: { type: "follow" },
        action: { type: "left", duration: 900, ui: { card: "bigjump", side: "troll", hidden: true } },
        cooldownMs: 0,
      },
      { id: "ax-c", enabled: true, label: "old", cooldownMs: 0 },
      { id: "ax-d", enabled: true, label: "old", trigger: { type: "share" }, action: { type: "reset_save", slot: 2 }, cooldownMs: 0 },
    ];
    const { page, puts, done } = await editor({
      api: { "/api/games/tumblo/bindings": (call) => (call.method === "GET" ? bindingsOf(bindings) : saved(call)) },
    });
    await page.waitForSelector("#ax-save:not([disabled])");
    assert.deepEqual(await ruleRows(page), [
      ["Big jump", "10 likes · x4"],
      ["Push left", "Follow · x1"],
      ["", "Any gift · x1"],
      ["reset_save", "Share · x1"],
    ]);
    assert.deepEqual(
      await page.$$eval("#ax-rule-list .ax-rule", (rows) => rows.map((r) => [r.classList.contains("side-troll") ? "troll" : "help", r.classList.contains("off")])),
      [
        ["help", false],
        ["troll", true],
        ["help", false],
        ["help", false],
      ],
    );
    await page.click("#ax-rule-list .ax-rule:nth-child(2)");
    assert.equal(await page.isChecked("#ax-show"), false);
    assert.equal(await page.isChecked("#ax-active"), false);
    assert.equal(await page.$eval("#ax-side-troll", (b) => b.classList.contains("chosen")), true);
    assert.equal(await textOf(page, "#ax-action-label"), "Push left");
    await page.click("#ax-rule-list .ax-rule:nth-child(3)");
    assert.equal(await textOf(page, "#ax-action-label"), "Choose an action");
    await page.click("#ax-rule-list .ax-rule:nth-child(4)");
    assert.equal(await textOf(page, "#ax-action-desc"), "Custom action from your Vantorelle settings.");

    // The rule without an action goes; the others are saved as they were filled in.
    await page.click("#ax-rule-list .ax-rule:nth-child(3)");
    await page.click("#ax-delete");
    assert.equal(await page.$eval("#ax-rule-list .ax-rule:nth-child(1)", (r) => r.classList.contains("selected")), true);
    await page.click("#ax-save");
    await saveState(page, "Saved 3 actions ✓");
    assert.deepEqual(puts()[0].body.bindings, [
      { ...bindings[0], action: { type: "jump", height: 320, count: 4, ui: { card: "bigjump", side: "help" } } },
      bindings[1],
      { ...bindings[3], action: { type: "reset_save", slot: 2, ui: { card: "custom:reset_save", side: "help" } } },
    ]);
    await done();
  });

  test("an old rule chosen by gift id is renamed after its group and saved at once; gifts of one name are one group", async () => {
    const bindings = [
      { id: "ax-old", enabled: true, label: "Rose → Jump", trigger: { type: "gift", giftId: 12 }, action: { type: "jump", height: 150, count: 1 }, cooldownMs: 0 },
      { id: "ax-gone", enabled: true, label: "Gone → Jump", trigger: { type: "gift", giftId: 999 }, action: { type: "jump", height: 150, count: 1 }, cooldownMs: 0 },
    ];
    const gifts = [
      { id: 11, name: "Rose", coins: 1, image: null },
      { id: 12, name: "rose", coins: 5, image: "/api/gifts/12/image" },
      { id: 20, name: "Cap", coins: 99, image: "https://p16-webcast.cdn.test/cap.webp" },
      { id: 21, name: "Crown", coins: 100, image: "https://cdn.test.evil.example/crown.webp" },
      { id: 0, name: "Broken", coins: 1 },
      { id: 30, name: "", coins: 1 },
    ];
    const { page, puts, done } = await editor({
      api: {
        "/api/games/tumblo/bindings": (call) => (call.method === "GET" ? bindingsOf(bindings) : saved(call)),
        "/api/gifts": () => roomGifts(gifts),
      },
      before: (p) => p.route(/\/api\/gifts\/(\d+\/)?image/, (route) => route.fulfill({ status: 200, contentType: "image/png", body: PIXEL })),
    });
    await waitFor(() => puts().length === 1, { what: "the migration's save" });
    assert.deepEqual(puts()[0].body.bindings.map((r) => r.trigger), [
      { type: "gift", giftName: "Rose" },
      { type: "gift", giftId: 999 },
    ]);
    await page.waitForSelector("#ax-gift-grid .ax-gift-tile");
    assert.equal(await textOf(page, "#ax-gift-caption"), "Rose · 1–5 coins");
    assert.deepEqual(
      await page.$$eval("#ax-gift-grid .ax-gift-tile", (tiles) =>
        tiles.map((t) => [t.title, t.classList.contains("chosen"), t.querySelector("img") ? t.querySelector("img").getAttribute("src") : t.querySelector(".ax-gift-fallback").textContent]),
      ),
      [
        ["Rose · 1–5 coins · 2 versions, all count", true, "/api/gifts/12/image"],
        ["Cap · 99 coins", false, "/api/gifts/image?url=" + encodeURIComponent("https://p16-webcast.cdn.test/cap.webp")],
        // Only the host knows the CDN's domain: its proxy refuses other hosts, and a refused
        // picture falls back to the glyph.
        ["Crown · 100 coins", false, "/api/gifts/image?url=" + encodeURIComponent("https://cdn.test.evil.example/crown.webp")],
      ],
    );
    // Price tabs and search by name or by id.
    await page.click('#ax-gift-tabs [data-tab="mid"]');
    assert.deepEqual(await page.$$eval("#ax-gift-grid .ax-gift-tile", (t) => t.map((x) => x.title)), ["Crown · 100 coins"]);
    await page.click('#ax-gift-tabs [data-tab="all"]');
    await page.fill("#ax-gift-search", "  CA ");
    assert.deepEqual(await page.$$eval("#ax-gift-grid .ax-gift-tile", (t) => t.map((x) => x.title)), ["Cap · 99 coins"]);
    await page.fill("#ax-gift-search", "11");
    assert.deepEqual(await page.$$eval("#ax-gift-grid .ax-gift-tile", (t) => t.map((x) => x.title)), ["Rose · 1–5 coins · 2 versions, all count"]);
    await page.fill("#ax-gift-search", "zzz");
    assert.equal(await textOf(page, "#ax-gift-grid"), "No gifts match.");
    // A gift seen live joins the list and its tab.
    await page.fill("#ax-gift-search", "");
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent("vantorelle:livegift", { detail: { id: 77, name: "Lion", coins: 29999, image: null } })),
    );
    await page.click('#ax-gift-tabs [data-tab="live"]');
    assert.deepEqual(await page.$$eval("#ax-gift-grid .ax-gift-tile", (t) => t.map((x) => x.title)), ["Lion · 29999 coins"]);
    await done();
  });

  test("without the streamer's own room the gift picker is the go-live call-out", async () => {
    const { page, session, done } = await editor({
      api: {
        "/api/gifts": () => ({ body: { gifts: [], source: "none" } }),
        "/api/games/tumblo/bindings": () =>
          bindingsOf([{ id: "ax-1", enabled: true, label: "Rose → Jump", trigger: { type: "gift", giftName: "Rose" }, action: { type: "jump", height: 150 }, cooldownMs: 0 }]),
      },
    });
    await page.waitForSelector("#ax-callout:not(.hidden)");
    assert.equal(await page.isVisible("#ax-gift-tools"), false);
    assert.equal(await textOf(page, "#ax-gift-caption"), "Rose");
    assert.equal(await textOf(page, "#ax-live-status"), "Start your LIVE on TikTok first, then press Go live now.");
    await page.fill("#ax-live-handle", "@x");
    await page.click("#ax-go-live");
    assert.equal(await textOf(page, "#ax-live-status"), "Enter a valid TikTok username.");
    await page.fill("#ax-live-handle", " @my.room_1 ");
    await page.click("#ax-go-live");
    assert.deepEqual(await session.message("connect"), { type: "connect", username: "my.room_1" });
    assert.equal(await textOf(page, "#ax-live-status"), "Connecting to @my.room_1… keep your LIVE running.");
    assert.equal(await page.evaluate(() => window.VantorelleState.liveHandle), "my.room_1");
    session.push({ type: "source-status", connected: false, detail: "The room is offline." });
    await page.waitForFunction(() => document.getElementById("ax-live-status").textContent === "Not connected: The room is offline.");
    session.push({ type: "source-status", connected: true, source: "tiktok", detail: "Following @my.room_1 on TikTok LIVE." });
    await page.waitForFunction(() => document.getElementById("ax-live-status").textContent === "Connected to your LIVE. Loading your gifts…");
    await done();
  });

  test("a late reply for another game is dropped; unsaved rules are kept unless the streamer discards them", async () => {
    const slow = later();
    let tumbloReads = 0;
    const { page, done } = await editor({
      api: {
        "/api/games/tumblo/bindings": () => {
          tumbloReads += 1;
          return tumbloReads === 1 ? slow.promise : bindingsOf([]);
        },
        "/api/games/beast-trail/bindings": () =>
          bindingsOf(
            [{ id: "ax-b", enabled: true, label: "Follow → Eagle", trigger: { type: "follow" }, action: { type: "animal", animal: "aguila", dir: 1, meters: 120 }, cooldownMs: 0 }],
            "beast-trail",
          ),
      },
    });
    // A playable game with neither a built-in library nor actions gets no tab.
    await page.waitForFunction(() => document.querySelectorAll("#ax-games [role=tab]").length === 2);
    assert.deepEqual(await page.$$eval("#ax-games [role=tab]", (t) => t.map((x) => x.textContent)), ["Tumblo", "beast-trail"]);
    await page.click('#ax-games [role=tab]:has-text("beast-trail")');
    await page.waitForSelector("#ax-save:not([disabled])");
    slow.release(bindingsOf([{ id: "ax-late", enabled: true, label: "x", trigger: { type: "share" }, action: { type: "jump" }, cooldownMs: 0 }]));
    await repliesRead(page, "/api/games/tumblo/bindings");
    assert.deepEqual(await ruleRows(page), [["Eagle", "Follow · x120"]]);
    assert.equal(await textOf(page, "#ax-amount-title"), "How far");

    await page.click('#ax-side-troll');
    await page.click('#ax-games [role=tab]:has-text("Tumblo")');
    await page.waitForSelector("#vt-dialog:not(.hidden)");
    assert.equal(await textOf(page, "#vt-dialog-title"), "Discard unsaved actions?");
    assert.equal(await textOf(page, "#vt-dialog-ok"), "Discard changes");
    await page.click("#vt-dialog-cancel");
    await page.waitForSelector("#vt-dialog", { state: "hidden" });
    assert.equal(await page.getAttribute('#ax-games [role=tab]:has-text("beast-trail")', "aria-selected"), "true");
    assert.equal(await textOf(page, "#ax-save-state"), "Unsaved changes");
    assert.deepEqual(await ruleRows(page), [["Eagle", "Follow · x120"]]);

    await page.click('#ax-games [role=tab]:has-text("Tumblo")');
    await page.click("#vt-dialog-ok");
    await page.waitForSelector("#ax-empty", { state: "visible" });
    assert.equal(await page.getAttribute('#ax-games [role=tab]:has-text("Tumblo")', "aria-selected"), "true");
    assert.deepEqual(await ruleRows(page), []);
    await done();
  });
});

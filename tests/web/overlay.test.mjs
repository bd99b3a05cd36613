// Actions & overlays, the side that draws: card libraries and card pictures, the overlay preview
// and its PNG export, the rules' sounds and the uploads of clips and card pictures.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { deflateSync, inflateSync } from "node:zlib";
import {
  account,
  buildDir,
  mockApi,
  mockSession,
  openPage,
  repo,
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

// ---------------------------------------------------------------- helpers

// The PNG "Paeth" predictor: whichever neighbour is nearest to left + up - corner.
function paeth(left, up, corner) {
  const p = left + up - corner;
  const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? up : corner;
}

// A minimal PNG reader (8-bit RGB or RGBA, not interlaced): what the browser's encoder writes.
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG signature");
  let offset = 8;
  let header;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    } else if (type === "IDAT") {
      data.push(body);
    }
    offset += 12 + length;
  }
  assert.ok(header && header.depth === 8 && (header.colour === 6 || header.colour === 2) && header.interlace === 0, "PNG layout");
  const channels = header.colour === 6 ? 4 : 3;
  const stride = header.width * channels;
  const raw = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(header.width * header.height * 4, 255);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const corner = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) {
        add = left;
      } else if (filter === 2) {
        add = up;
      } else if (filter === 3) {
        add = (left + up) >> 1;
      } else if (filter === 4) {
        add = paeth(left, up, corner);
      }
      line[i] = (line[i] + add) & 255;
    }
    for (let x = 0; x < header.width; x++) line.copy(pixels, (y * header.width + x) * 4, x * channels, x * channels + channels);
    previous = line;
  }
  return {
    width: header.width,
    height: header.height,
    at: (x, y) => [...pixels.subarray((y * header.width + x) * 4, (y * header.width + x) * 4 + 4)],
    alphaSum() {
      let sum = 0;
      for (let i = 3; i < pixels.length; i += 4) sum += pixels[i];
      return sum;
    },
  };
}

// A solid square PNG, made by hand so the test needs no picture files of its own.
function solidPng(size, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buffer) => {
    let c = 0xffffffff;
    for (const byte of buffer) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, "latin1");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(Array.from({ length: size }, () => row)))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const SPRITE = readFileSync(path.join(repo, "tools/sample-content/games-src/tumblo/images/character.png"));
const SPRITE_PATH = "/api/games/tumblo/art/images/character.png";

// The Tumblo sprite sheet through the game-art route; `hold()` makes the next requests wait
// until `release()`, `fail` answers 404.
function spriteRoute() {
  const sprite = { requests: 0, fail: false, held: null };
  sprite.hold = () => {
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    sprite.held = { gate, release };
  };
  sprite.release = () => {
    const held = sprite.held;
    sprite.held = null;
    held?.release();
  };
  sprite.install = (page) =>
    page.route(
      (url) => url.pathname === SPRITE_PATH,
      async (route) => {
        sprite.requests += 1;
        if (sprite.held) await sprite.held.gate;
        if (sprite.fail) return route.fulfill({ status: 404, contentType: "application/json", body: '{"error":"Not found."}' });
        return route.fulfill({ status: 200, contentType: "image/png", body: SPRITE });
      },
    );
  return sprite;
}

const TUMBLO = { id: "tumblo", title: "Tumblo", playable: true, kind: "web", status: "ready" };

const rule = (id, trigger, action, extra = {}) => ({
  id,
  enabled: true,
  label: id,
  trigger,
  action,
  cooldownMs: 0,
  ...extra,
});

// Three troll cards and one help card, none with a gift picture.
const FOUR_RULES = [
  rule("r1", { type: "like", every: 30 }, { type: "left", duration: 400, ui: { card: "left", side: "troll" } }),
  rule("r2", { type: "comment", contains: "jump" }, { type: "jump", height: 150, count: 3, ui: { card: "jump", side: "help" } }),
  rule("r3", { type: "follow" }, { type: "right", duration: 400, ui: { card: "right", side: "troll" } }),
  rule("r4", { type: "share" }, { type: "down", duration: 400, ui: { card: "down", side: "troll" } }),
];

// The studio opened on Actions & overlays with Tumblo's rules answered as given.
async function creative({ bindings = FOUR_RULES, sprite = spriteRoute(), api = {}, setup, viewport } = {}) {
  let calls;
  let session;
  const opened = await openPage(browser, host, {
    viewport,
    before: async (p) => {
      if (setup) await setup(p);
      session = await mockSession(p);
      await sprite.install(p);
      calls = await mockApi(p, {
        "/api/account": () => ({ body: account() }),
        "/api/catalog": () => ({ body: { games: [TUMBLO] } }),
        "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
        "/api/update": () => ({ status: 503, body: {} }),
        "/api/gifts": () => ({ body: { source: "room", room: "streamer", gifts: [] } }),
        "/api/games/tumblo/bindings": () => ({ body: { bindings } }),
        ...api,
      });
    },
  });
  const { page } = opened;
  await page.waitForSelector("#studio:not(.hidden)");
  await waitFor(() => calls.some((c) => c.path === "/api/update"), { what: "start-up finished" });
  await page.click('nav [data-page="creative"]');
  await waitFor(() => calls.some((c) => c.path === "/api/games/tumblo/bindings"), { what: "bindings loaded" });
  return { ...opened, calls, session, sprite };
}

// The signed-in studio on its dashboard, with no game in the catalogue.
async function studio({ sounds = false } = {}) {
  let session;
  const opened = await openPage(browser, host, {
    before: async (p) => {
      if (sounds) await recordSounds(p);
      session = await mockSession(p);
      await mockApi(p, {
        "/api/account": () => ({ body: account() }),
        "/api/catalog": () => ({ body: { games: [] } }),
        "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
        "/api/update": () => ({ status: 503, body: {} }),
      });
    },
  });
  await opened.page.waitForSelector("#studio:not(.hidden)");
  await session.opened();
  return { ...opened, session };
}

const statusText = (page) => page.textContent("#ax-status");

async function previewSays(page, text) {
  await page.waitForFunction((t) => document.getElementById("ax-status").textContent === t, text);
}

// RGBA of preview pixels, by canvas coordinates.
const previewPixels = (page, points) =>
  page.evaluate((list) => {
    const canvas = document.getElementById("ax-canvas");
    const ctx = canvas.getContext("2d");
    return list.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
  }, points);

const TROLL = [255, 59, 92, 255];
const HELP = [47, 155, 255, 255];

// ---------------------------------------------------------------- card libraries (the page's own code)

// The served script, as the build joins it from its modules.
const creativeSource = readFileSync(path.join(buildDir, "studio_page/creative.js"), "utf8");

function sourceRegion(name) {
  const start = creativeSource.indexOf(`// ---- ${name} ----`);
  const end = creativeSource.indexOf(`// ---- end of ${name} ----`);
  assert.ok(start >= 0 && end > start, `region ${name}`);
  return creativeSource.slice(start, end);
}

// Runs `body` in the page next to a fresh copy of the card functions exactly as the page
// script has them, with `input` bound.
function withCardFunctions(page, body, input) {
  const cards = sourceRegion("card libraries and card pictures");
  return page.evaluate(`(async (input) => {\n${cards}\n${body}\n})(${JSON.stringify(input)})`);
}

describe("card of a rule", () => {
  const CASES = [
    // [what, game, action (or whole rule), card id or null]
    ["a high jump without ui is the big jump", "tumblo", { type: "jump", height: 320 }, "bigjump"],
    ["a low jump is the jump", "tumblo", { type: "jump", height: 200 }, "jump"],
    ["a jump without height is the jump", "tumblo", { type: "jump" }, "jump"],
    ["a push's duration does not tell cards apart", "tumblo", { type: "left", duration: 999 }, "left"],
    ["a stored card id wins over the fields", "tumblo", { type: "jump", height: 100, ui: { card: "bigjump" } }, "bigjump"],
    ["a stored card id of another action type is not taken", "tumblo", { type: "left", ui: { card: "bigjump", side: "help" } }, "left"],
    ["a pull back keeps its card whatever its metres", "beast-trail", { type: "meters", dir: -1, meters: 75 }, "back"],
    ["a missing direction matches", "beast-trail", { type: "animal", animal: "leon" }, "lion"],
    ["a different direction does not", "beast-trail", { type: "animal", animal: "leon", dir: 1 }, "custom:animal"],
    ["a missing spawn position matches", "qorva-stars", { type: "spawn", unit: "CoopMeleeEnemy2", count: 7 }, "ambush"],
    ["the arena's boss by its unit", "qorva-stars", { type: "spawn", unit: "CoopBoss2", pos: "random" }, "boss"],
    ["a catalogue game's card by its position", "lumen", { type: "spin" }, "spin-1"],
    ["an action of no card's type", "tumblo", { type: "reset_save" }, "custom:reset_save"],
    ["an unknown game has only stored cards", "nowhere", { type: "jump" }, "custom:jump"],
    ["no action type, no card", "tumblo", { height: 320 }, null],
    ["an empty type, no card", "tumblo", { type: "" }, null],
  ];

  test("finds each rule's card", async () => {
    const { page } = await studio();
    const found = await withCardFunctions(
      page,
      `window.VantorelleState.games = [{ id: "lumen", actions: [{ id: "boost", label: "◀ Boost ▶" }, { id: "spin" }] }];
       return input.map(([, game, action]) => (cardOfRule(game, { action }) || { card: null }).card);`,
      CASES,
    );
    assert.deepEqual(
      found.map((card, i) => [CASES[i][0], card]),
      CASES.map(([what, , , card]) => [what, card]),
    );
  });

  test("the stored-rule card keeps the action's own fields", async () => {
    const { page } = await studio();
    const card = await withCardFunctions(
      page,
      `return cardOfRule("tumblo", { action: input });`,
      { type: "reset_save", slot: 2, label: "Wipe save", sound: "pop", soundVolume: 40, soundAsset: "", overlayIcon: "x", ui: { side: "troll" } },
    );
    assert.deepEqual(card, {
      card: "custom:reset_save",
      label: "Wipe save",
      tab: "All",
      side: "troll",
      glyph: "✦",
      type: "reset_save",
      fields: { slot: 2, label: "Wipe save" },
      desc: "Custom action from your Vantorelle settings.",
    });
  });

  test("libraries: the built-in tables and one made from the catalogue", async () => {
    const { page } = await studio();
    const libraries = await withCardFunctions(
      page,
      `window.VantorelleState.games = [
         { id: "lumen", actions: [{ id: "boost", label: "◀ Boost ▶", fields: { power: 2 } }, { id: "spin" }] },
       ];
       const row = (c) => [c.card, c.label, c.side, c.glyph, c.type, c.fields, c.amount || null];
       const pick = ({ tabs, cards }) => ({ tabs, cards: cards.map(row) });
       const arena = cardLibrary("qorva-stars").cards.map((c) => [c.card, c.robot || c.icon, c.amount ? c.amount.unit : null]);
       return { tumblo: pick(cardLibrary("tumblo")), arena, trail: pick(cardLibrary("beast-trail")), lumen: pick(cardLibrary("lumen")) };`,
      null,
    );
    assert.deepEqual(libraries.tumblo.tabs, ["All", "Movement", "Chaos", "Rewards"]);
    assert.deepEqual(libraries.tumblo.cards.slice(0, 3), [
      ["jump", "Jump", "help", "⬆", "jump", { height: 150 }, { field: "count", unit: "jumps", max: 100, value: 1 }],
      ["bigjump", "Big jump", "help", "⏫", "jump", { height: 400 }, { field: "count", unit: "jumps", max: 100, value: 1 }],
      ["left", "Push left", "troll", "⬅", "left", { duration: 400 }, null],
    ]);
    assert.deepEqual(
      libraries.tumblo.cards.map((c) => c[0]),
      ["jump", "bigjump", "left", "right", "down", "kill", "restart", "unlock"],
    );
    assert.deepEqual(libraries.arena, [
      ["melee", "melee", "robots"],
      ["fast", "fast", "robots"],
      ["ranged", "ranged", "robots"],
      ["ambush", "melee", "robots"],
      ["horde", "melee", "robots"],
      ["boss", "boss", "bosses"],
      ["ultimate", "ultimate", "bosses"],
      ["heal-player", "heart", "% health"],
      ["heal-safe", "shield", "% health"],
      ["clear", "sweep", null],
    ]);
    assert.deepEqual(libraries.trail.cards.at(-1), [
      "win", "+ Win", "help", "🏆", "wins.add", {}, { field: "value", unit: "wins", max: 100, value: 1 },
    ]);
    assert.deepEqual(libraries.trail.cards[4], [
      "eagle", "Eagle", "help", "🦅", "animal", { animal: "aguila", dir: 1 }, { field: "meters", unit: "metres", max: 1000, value: 100 },
    ]);
    assert.deepEqual(libraries.lumen, {
      tabs: ["All"],
      cards: [
        ["boost-0", "Boost", "help", "◀ ", "boost", { power: 2 }, null],
        ["spin-1", "spin", "help", "sp", "spin", {}, null],
      ],
    });
  });
});

describe("card pictures", () => {
  test("a custom icon is the uploaded picture whatever the picture size; others are painted PNGs", async () => {
    const { page } = await studio();
    const addresses = await withCardFunctions(
      page,
      `const slider = document.getElementById("ax-art-size");
       const card = cardLibrary("beast-trail").cards[0];
       const out = [];
       for (const size of ["60", "140"]) {
         slider.value = size;
         out.push(await cardPicture("beast-trail", card, { action: { type: "meters", overlayIcon: "0f8e3c2a-9b7d-4e61-a2c5-3d4f5e6a7b8c" } }));
       }
       const painted = await cardPicture("beast-trail", card, { action: { type: "meters" } });
       const image = await loadImage(painted);
       out.push(painted.slice(0, 22), image.naturalWidth, image.naturalHeight);
       return out;`,
      null,
    );
    assert.deepEqual(addresses, [
      "/api/icons/0f8e3c2a-9b7d-4e61-a2c5-3d4f5e6a7b8c",
      "/api/icons/0f8e3c2a-9b7d-4e61-a2c5-3d4f5e6a7b8c",
      "data:image/png;base64,",
      256,
      307,
    ]);
  });

  test("an unreachable robot picture shows the glyph and is tried again on the next use", async () => {
    const robotRequests = [];
    let robotUp = false;
    const { page } = await studio();
    await page.route(
      (url) => url.pathname === "/api/games/qorva-stars/art/boss.png",
      (route) => {
        robotRequests.push(route.request().url());
        if (!robotUp) return route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"Offline."}' });
        return route.fulfill({ status: 200, contentType: "image/png", body: solidPng(16, [0, 200, 0]) });
      },
    );
    const centre = `
      const boss = cardLibrary("qorva-stars").cards.find((c) => c.card === "boss");
      const image = await loadImage(await cardPicture("qorva-stars", boss, { action: { type: "spawn" } }));
      const canvas = document.createElement("canvas");
      canvas.width = 256; canvas.height = 307;
      const ctx = canvas.getContext("2d");
      ctx.drawImage(image, 0, 0);
      return [...ctx.getImageData(128, 153, 1, 1).data];`;
    const runTwice = `const once = async () => {${centre}}; return [await once(), await once()];`;
    const [first, second] = await withCardFunctions(page, runTwice, null);
    assert.equal(robotRequests.length, 2, "painted again after a failed picture");
    for (const pixel of [first, second]) assert.notDeepEqual(pixel, [0, 200, 0, 255]);
    robotUp = true;
    const [third] = await withCardFunctions(page, runTwice, null);
    assert.deepEqual(third, [0, 200, 0, 255], "the robot picture fills the centre once it loads");
  });
});

// ---------------------------------------------------------------- the overlay preview

describe("overlay preview", () => {
  test("three troll cards and one help card in two columns at 1080 × 1920", async () => {
    const { page, problems } = await creative();
    await previewSays(page, "4 cards · 1080 × 1920");
    assert.deepEqual(await page.$eval("#ax-canvas", (c) => [c.width, c.height]), [1080, 1920]);
    // c = 140.4, card height 168.48, step 272.9376, pad 54: troll cards at x 54, the third one's
    // top at 54 + 49.14 + 2 × 272.9376 ≈ 649.0; the help card's left edge at 885.6, top 103.14.
    const pixels = await previewPixels(page, [
      [124, 651],
      [124, 645],
      [56, 740],
      [51, 740],
      [888, 190],
      [883, 190],
      [955, 105],
      [124, 815],
    ]);
    const [thirdTop, aboveThird, trollLeft, leftOfTroll, helpLeft, leftOfHelp, helpTop, bottomOfThird] = pixels;
    assert.deepEqual(thirdTop, TROLL);
    assert.ok(aboveThird[3] < 255, `above the third troll card is glow, not card: ${aboveThird}`);
    assert.deepEqual(trollLeft, TROLL);
    assert.ok(leftOfTroll[3] < 255, `left of the troll column: ${leftOfTroll}`);
    assert.deepEqual(helpLeft, HELP);
    assert.ok(leftOfHelp[3] < 255, `left of the help card: ${leftOfHelp}`);
    assert.deepEqual(helpTop, HELP);
    assert.deepEqual(bottomOfThird, TROLL, "the third card's bottom border at 649.0 + 168.48");
    const [corner] = await previewPixels(page, [[540, 1700]]);
    assert.equal(corner[3], 0, "transparent where nothing is drawn");
    await page.screenshot({ path: screenshotPath("overlay-view.png") });
    await page.locator(".ax-preview").screenshot({ path: screenshotPath("overlay-preview-columns.png") });
    await page.locator(".ax-export-panel").screenshot({ path: screenshotPath("overlay-controls.png") });
    assert.deepEqual(problems.filter((p) => p.startsWith("page error")), []);
  });

  test("the bottom row centres one card; no shown rule draws nothing and says so", async () => {
    const [first, second, third] = FOUR_RULES;
    const hidden = { ...third, action: { ...third.action, ui: { ...third.action.ui, hidden: true } } };
    const one = [first, { ...second, enabled: false }, hidden];
    const { page } = await creative({ bindings: one });
    await previewSays(page, "1 card · 1080 × 1920");
    await page.selectOption("#ax-layout", "bottom");
    // One card of 140.4 centred: left edge 469.8; top at 1920 − 54 − 168.48 − 70.2 = 1627.32.
    await page.waitForFunction(() => document.getElementById("ax-canvas").getContext("2d").getImageData(472, 1720, 1, 1).data[3] === 255);
    const [left, outside, top] = await previewPixels(page, [
      [472, 1720],
      [467, 1720],
      [540, 1629],
    ]);
    assert.deepEqual(left, TROLL);
    assert.ok(outside[3] < 255, `left of the centred card: ${outside}`);
    assert.deepEqual(top, TROLL);

    const empty = await creative({ bindings: [] });
    await previewSays(empty.page, "Add actions to see them on the overlay.");
    await empty.page.selectOption("#ax-layout", "bottom");
    await previewSays(empty.page, "Add actions to see them on the overlay.");
    const alpha = await empty.page.$eval("#ax-canvas", (c) => {
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let sum = 0;
      for (let i = 3; i < data.length; i += 4) sum += data[i];
      return sum;
    });
    assert.equal(alpha, 0);
  });

  test("a gift badge is the gift's picture; without one (or when it fails) a pill in the side colour", async () => {
    const gifts = [
      { id: 5, name: "Rose", coins: 1, image: "/api/gifts/5/image" },
      { id: 6, name: "Lion", coins: 100, image: "/api/gifts/6/image" },
    ];
    const bindings = [
      rule("g1", { type: "gift", giftName: "Rose" }, { type: "left", ui: { card: "left", side: "troll" } }),
      rule("g2", { type: "gift", giftName: "Lion" }, { type: "right", ui: { card: "right", side: "troll" } }),
      rule("g3", { type: "like", every: 5 }, { type: "down", ui: { card: "down", side: "troll" } }),
    ];
    const setup = async (p) => {
      await p.route(
        (url) => url.pathname === "/api/gifts/5/image",
        (route) => route.fulfill({ status: 200, contentType: "image/png", body: solidPng(32, [0, 200, 0]) }),
      );
      await p.route(
        (url) => url.pathname === "/api/gifts/6/image",
        (route) => route.fulfill({ status: 404, contentType: "application/json", body: '{"error":"Not found."}' }),
      );
    };
    const api = { "/api/gifts": () => ({ body: { source: "room", room: "streamer", gifts } }) };
    const { page } = await creative({ bindings, setup, api });
    // Opaque pixels of one colour left of each troll card, where only its badge can be.
    const badgeColours = () =>
      page.evaluate(() => {
        const ctx = document.getElementById("ax-canvas").getContext("2d");
        return [103.14, 376.08, 649.02].map((top) => {
          const data = ctx.getImageData(0, Math.round(top) - 25, 52, 50).data;
          const count = { green: 0, troll: 0 };
          for (let i = 0; i < data.length; i += 4) {
            if (data[i + 3] !== 255) continue;
            if (data[i] === 0 && data[i + 1] === 200 && data[i + 2] === 0) count.green += 1;
            if (data[i] === 255 && data[i + 1] === 59 && data[i + 2] === 92) count.troll += 1;
          }
          return count;
        });
      });
    await previewSays(page, "3 cards · 1080 × 1920");
    await waitFor(async () => (await badgeColours())[0].green > 0, { what: "the gift picture on the overlay" });
    const [picture, failed, likes] = await badgeColours();
    assert.ok(picture.green > 200 && picture.troll === 0, `gift picture: ${JSON.stringify(picture)}`);
    assert.ok(failed.troll > 200 && failed.green === 0, `failed gift picture: ${JSON.stringify(failed)}`);
    assert.ok(likes.troll > 200 && likes.green === 0, `likes: ${JSON.stringify(likes)}`);
    await page.locator(".ax-preview").screenshot({ path: screenshotPath("overlay-preview-gift-badges.png") });
  });

  test("the sliders are remembered per game and a stored object that cannot be read gives the defaults", async () => {
    const { page } = await creative();
    await previewSays(page, "4 cards · 1080 × 1920");
    await page.$eval("#ax-size", (s) => {
      s.value = "150";
      s.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.deepEqual(
      JSON.parse(await page.evaluate(() => localStorage.getItem("vantorelle-overlay-sizes:tumblo"))),
      { "ax-size": 150, "ax-gift-size": 130, "ax-art-size": 100 },
    );
    const sliders = () => page.$$eval("#ax-size, #ax-gift-size, #ax-art-size", (list) => list.map((s) => s.value));
    await page.evaluate(() => {
      localStorage.setItem("vantorelle-overlay-sizes:tumblo", JSON.stringify({ "ax-gift-size": 75 }));
      window.VantorelleLoadSizes();
    });
    assert.deepEqual(await sliders(), ["100", "75", "100"]);
    await page.evaluate(() => {
      localStorage.setItem("vantorelle-overlay-sizes:tumblo", "{not json");
      window.VantorelleLoadSizes();
    });
    assert.deepEqual(await sliders(), ["100", "130", "100"]);
  });

  test("paints that are overtaken draw nothing; the canvas changes only once the pictures are in", async () => {
    const sprite = spriteRoute();
    // The sheet fails at first, so the pictures are not kept and the next paint asks again.
    sprite.fail = true;
    const { page } = await creative({ sprite });
    await previewSays(page, "4 cards · 1080 × 1920");
    await page.evaluate(() => {
      const canvas = document.getElementById("ax-canvas");
      window.previewClears = 0;
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...args) {
        if (this.canvas === canvas) window.previewClears += 1;
        return clear.apply(this, args);
      };
    });
    const earlier = await previewPixels(page, [[124, 651]]);
    sprite.fail = false;
    sprite.hold();
    const requestsBefore = sprite.requests;
    await page.selectOption("#ax-res", "720x1280");
    for (const value of ["70", "90", "110", "130"]) {
      await page.$eval("#ax-size", (s, v) => {
        s.value = v;
        s.dispatchEvent(new Event("input", { bubbles: true }));
      }, value);
    }
    await waitFor(() => sprite.requests > requestsBefore, { what: "the sprite asked again" });
    // Nothing has been drawn or resized while the pictures load.
    assert.deepEqual(await page.$eval("#ax-canvas", (c) => [c.width, c.height]), [1080, 1920]);
    assert.deepEqual(await previewPixels(page, [[124, 651]]), earlier);
    assert.equal(await page.evaluate(() => window.previewClears), 0);
    sprite.release();
    await previewSays(page, "4 cards · 720 × 1280");
    await page.waitForFunction(() => document.getElementById("ax-canvas").width === 720);
    // Card size 130 at 720 wide: c = 121.68, pad 36; the help card's left edge at 562.32.
    const [help, outside] = await previewPixels(page, [
      [565, 140],
      [559, 140],
    ]);
    assert.deepEqual(help, HELP);
    assert.ok(outside[3] < 255);
    // Every overtaken paint waits for the same shared picture loads as the newest one, so all of
    // them have ended by the turn in which the newest said so: only the newest drew.
    assert.equal(await page.evaluate(() => window.previewClears), 1);
  });
});

// ---------------------------------------------------------------- export

async function exportPng(page) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#ax-export")]);
  const file = await download.path();
  return { name: download.suggestedFilename(), png: decodePng(readFileSync(file)), file };
}

describe("overlay export", () => {
  test("the PNG decodes, is transparent where nothing is drawn and holds the cards", async () => {
    const { page } = await creative();
    await previewSays(page, "4 cards · 1080 × 1920");
    const { name, png, file } = await exportPng(page);
    writeFileSync(screenshotPath("overlay-export.png"), readFileSync(file));
    assert.equal(name, "vantorelle-tumblo-overlay.png");
    assert.deepEqual([png.width, png.height], [1080, 1920]);
    assert.deepEqual(png.at(0, 0), [0, 0, 0, 0]);
    assert.deepEqual(png.at(540, 1000), [0, 0, 0, 0]);
    assert.deepEqual(png.at(124, 651), TROLL);
    assert.deepEqual(png.at(888, 190), HELP);
    await previewSays(page, "Transparent PNG ready. Add it to OBS/TikTok LIVE Studio as an image source.");
  });

  test("an empty export is fully transparent at the chosen size", async () => {
    const { page } = await creative({ bindings: [] });
    await previewSays(page, "Add actions to see them on the overlay.");
    await page.selectOption("#ax-res", "1920x1080");
    await previewSays(page, "Add actions to see them on the overlay.");
    const { png } = await exportPng(page);
    assert.deepEqual([png.width, png.height], [1920, 1080]);
    assert.equal(png.alphaSum(), 0);
    assert.equal(await statusText(page), "Transparent PNG ready. Add it to OBS/TikTok LIVE Studio as an image source.");
  });

  test("a preview repaint while the export loads its pictures does not stop the export", async () => {
    const sprite = spriteRoute();
    sprite.fail = true;
    const { page } = await creative({ sprite });
    await previewSays(page, "4 cards · 1080 × 1920");
    sprite.fail = false;
    sprite.hold();
    const requestsBefore = sprite.requests;
    const downloaded = page.waitForEvent("download");
    await page.click("#ax-export");
    await waitFor(() => sprite.requests > requestsBefore, { what: "the export asked for the sprite" });
    await page.$eval("#ax-gift-size", (s) => {
      s.value = "90";
      s.dispatchEvent(new Event("input", { bubbles: true }));
    });
    sprite.release();
    const png = decodePng(readFileSync(await (await downloaded).path()));
    assert.deepEqual(png.at(124, 651), TROLL);
    assert.deepEqual(png.at(888, 190), HELP);
  });
});

// ---------------------------------------------------------------- sounds

// Records what the page plays instead of playing it: audio elements and oscillator notes.
function recordSounds(page) {
  return page.addInitScript(() => {
    const played = { clips: [], notes: [] };
    window.playedSounds = played;
    HTMLMediaElement.prototype.play = function () {
      played.clips.push({ src: new URL(this.src).pathname, volume: this.volume });
      return Promise.resolve();
    };
    const createOscillator = BaseAudioContext.prototype.createOscillator;
    const createGain = BaseAudioContext.prototype.createGain;
    let note = null;
    BaseAudioContext.prototype.createOscillator = function () {
      const oscillator = createOscillator.call(this);
      note = { context: this };
      played.notes.push(note);
      const current = note;
      oscillator.frequency.setValueAtTime = function (value, time) {
        current.frequency = value;
        current.start = time;
        return AudioParam.prototype.setValueAtTime.call(this, value, time);
      };
      const start = oscillator.start;
      oscillator.start = function (time) {
        current.wave = oscillator.type;
        return start.call(this, time);
      };
      const stop = oscillator.stop;
      oscillator.stop = function (time) {
        current.stop = time;
        return stop.call(this, time);
      };
      return oscillator;
    };
    BaseAudioContext.prototype.createGain = function () {
      const gain = createGain.call(this);
      const current = note;
      gain.gain.setValueAtTime = function (value, time) {
        current.level = Math.round(value * 1000) / 1000;
        return AudioParam.prototype.setValueAtTime.call(this, value, time);
      };
      return gain;
    };
  });
}

describe("sounds", () => {
  test("live actions play their sounds: clips by id, notes by name, odd volumes at 60", async () => {
    const { page, problems, session } = await studio({ sounds: true });
    const act = (action) => session.push({ type: "action", action: { type: "jump", ...action } });
    const clips = () => page.evaluate(() => window.playedSounds.clips);
    const notes = () => page.evaluate(() => window.playedSounds.notes.map(({ context, ...note }) => note));
    // One sound's notes as frequency, start in ms after its first note, length in ms, wave, level.
    const ms = (seconds) => Math.round(seconds * 1000);
    const sound = (list) => list.map((n) => [n.frequency, ms(n.start - list[0].start), ms(n.stop - n.start), n.wave, n.level]);

    act({ sound: "custom", soundAsset: "ABCDEF01-2345-6789-ABCD-EF0123456789", soundVolume: 35 });
    act({ sound: "custom", soundAsset: "" });
    act({ sound: "custom", soundAsset: "../account/x-not-an-id-0000000000000" });
    act({ sound: "none" });
    act({ sound: "bzzt" });
    act({});
    act({ sound: "pop", soundVolume: "loud" });
    await waitFor(async () => (await notes()).length === 1, { what: "the pop" });
    assert.deepEqual(await clips(), [{ src: "/api/sounds/ABCDEF01-2345-6789-ABCD-EF0123456789", volume: 0.35 }]);
    assert.deepEqual(sound(await notes()), [[540, 0, 190, "sine", 0.12]]);

    act({ sound: "chime", soundVolume: 250 });
    await waitFor(async () => (await notes()).length === 4, { what: "the chime" });
    act({ sound: "impact", soundVolume: -5 });
    await waitFor(async () => (await notes()).length === 6, { what: "the impact" });
    const all = await notes();
    assert.deepEqual(sound(all.slice(1, 4)), [
      [660, 0, 190, "sine", 0.2],
      [880, 75, 190, "sine", 0.2],
      [1100, 150, 190, "sine", 0.2],
    ]);
    assert.deepEqual(sound(all.slice(4)), [
      [130, 0, 190, "sawtooth", 0],
      [90, 75, 190, "sawtooth", 0],
    ]);
    // One audio context serves every sound.
    assert.equal(await page.evaluate(() => new Set(window.playedSounds.notes.map((n) => n.context)).size), 1);
    assert.deepEqual(problems.filter((p) => p.startsWith("page error")), []);
  });
});

// ---------------------------------------------------------------- uploads

describe("uploads", () => {
  const SOUND_ID = "0f8e3c2a-9b7d-4e61-a2c5-3d4f5e6a7b8c";
  const ICON_ID = "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

  test("files over the limit are refused before any request; the limit itself is sent", async () => {
    const uploads = [];
    // What POST /api/sounds and /api/icons answer, in turn.
    const answers = {
      "/api/sounds": [{ status: 200, body: JSON.stringify({ format: "wav", id: SOUND_ID }) }],
      "/api/icons": [
        { status: 400, body: JSON.stringify({ error: "That file type is not supported." }) },
        { status: 500, body: "not json" },
        { status: 200, body: JSON.stringify({ format: "png", id: ICON_ID }) },
      ],
    };
    const setup = async (p) => {
      await recordSounds(p);
      await p.route(
        (url) => Object.hasOwn(answers, url.pathname),
        (route) => {
          const request = route.request();
          const where = new URL(request.url()).pathname;
          const size = request.postDataBuffer()?.length ?? 0;
          uploads.push({ method: request.method(), path: where, size, type: request.headers()["content-type"] });
          return route.fulfill({ contentType: "application/json", ...answers[where].shift() });
        },
      );
      await p.route(
        (url) => url.pathname === "/api/icons/" + ICON_ID,
        (route) => route.fulfill({ status: 200, contentType: "image/png", body: solidPng(32, [0, 200, 0]) }),
      );
    };
    const { page, problems } = await creative({ setup });
    await previewSays(page, "4 cards · 1080 × 1920");
    const saveState = (text) => page.waitForFunction((t) => document.getElementById("ax-save-state").textContent === t, text);
    const file = (name, mimeType, size) => ({ name, mimeType, buffer: Buffer.alloc(size, 7) });

    await page.setInputFiles("#ax-sound-file", file("long.wav", "audio/wav", 2097153));
    await saveState("Maximum 2 MB.");
    await page.setInputFiles("#ax-icon-file", file("big.png", "image/png", 1048577));
    await saveState("Maximum 1 MB.");
    assert.deepEqual(uploads, []);

    await page.setInputFiles("#ax-sound-file", file("clip.wav", "audio/wav", 2097152));
    await waitFor(() => uploads.length === 1, { what: "the sound upload" });
    assert.deepEqual(uploads[0], { method: "POST", path: "/api/sounds", size: 2097152, type: "audio/wav" });
    // The rule now plays the uploaded clip.
    await page.waitForFunction(() => document.getElementById("ax-sound").value === "custom");
    await page.click("#ax-sound-play");
    await page.waitForFunction(() => window.playedSounds.clips.length === 1);
    assert.equal((await page.evaluate(() => window.playedSounds.clips[0].src)), "/api/sounds/" + SOUND_ID);

    await page.setInputFiles("#ax-icon-file", file("art.png", "image/png", 1048576));
    await saveState("That file type is not supported.");
    await page.setInputFiles("#ax-icon-file", file("art.png", "image/png", 100));
    await saveState("Upload failed.");
    await page.setInputFiles("#ax-icon-file", file("art.png", "image/png", 100));
    // The first rule's card (the top troll card) now shows the uploaded picture, below the sheen.
    await page.waitForFunction(() => {
      const data = document.getElementById("ax-canvas").getContext("2d").getImageData(124, 200, 1, 1).data;
      return data[0] === 0 && data[1] === 200 && data[2] === 0;
    });
    assert.deepEqual(uploads.map((u) => [u.path, u.size]), [
      ["/api/sounds", 2097152],
      ["/api/icons", 1048576],
      ["/api/icons", 100],
      ["/api/icons", 100],
    ]);
    assert.deepEqual(problems.filter((p) => p.startsWith("page error")), []);
  });
});

// ---------------------------------------------------------------- against the program

describe("against the program and the fake relay", () => {
  let fakes;
  let realHost;

  // The demo adds the account signed in with below.
  before(async () => ({ fakes, host: realHost } = await startLinkedHost(browser)));
  after(() => stopLinkedHost({ fakes, host: realHost }));

  test("a Tumblo card shows the character from the game's own package", async () => {
    const { page } = await openPage(browser, realHost);
    await page.waitForSelector("#login-form:not(.hidden)");
    await signIn(page, "demo@vantorelle.test", "demo-password");
    await waitUntilConnected(page);
    await page.click('nav [data-page="creative"]');
    await page.waitForSelector("#ax-new:not([disabled])", { timeout: 60000 });
    const sheet = page.waitForResponse((r) => new URL(r.url()).pathname === SPRITE_PATH);
    await page.click("#ax-new");
    const served = await sheet;
    assert.equal(served.status(), 200);
    assert.equal(served.headers()["content-type"], "image/png");
    await previewSays(page, "1 card · 1080 × 1920");
    // The new rule's Jump card is a help card at the top of the right column; the character's
    // orange body fills the middle of its picture.
    const [[r, g, b, a]] = await previewPixels(page, [[955, 200]]);
    assert.ok(r > 220 && g > 140 && g < 190 && b < 90 && a === 255, `character body: ${[r, g, b, a]}`);
    await page.locator(".ax-preview").screenshot({ path: screenshotPath("overlay-preview-real-host.png") });
  });
});

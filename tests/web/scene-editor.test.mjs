// The overlay scene editor in real Chromium, on a small host page of its own (tests/web/fixtures)
// served with the studio's content security policy, driven with pointer events.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, test } from "node:test";
import { deflateSync, crc32 } from "node:zlib";
import { launchBrowser, repo, screenshotPath, waitFor } from "./harness.mjs";
import { joinedStyles } from "./styles.mjs";

const { GifReader } = createRequire(import.meta.url)("omggif");

const studioPolicy =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "media-src 'self' blob: data:; connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; " +
  "form-action 'self'; frame-ancestors 'none'";

// A solid-colour PNG, so that canvas pixels tell which picture was drawn where.
function png(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const check = Buffer.alloc(4);
    check.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, check]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const RED = [255, 0, 0];
const GREEN = [0, 255, 0];
const BLUE = [0, 0, 255];
const MAGENTA = [255, 0, 255];
const files = {
  "/": ["text/html; charset=utf-8", () => readFileSync(path.join(repo, "tests/web/fixtures/scene-host.html"))],
  "/scene-data.js": ["text/javascript", () => readFileSync(path.join(repo, "tests/web/fixtures/scene-data.js"))],
  "/app.css": ["text/css", joinedStyles],
  "/overlay-editor.js": ["text/javascript", () => readFileSync(path.join(repo, "server/web/overlay-editor.js"))],
  "/gif-encoder.js": ["text/javascript", () => readFileSync(path.join(repo, "server/web/gif-encoder.js"))],
  "/api/games/beast-trail/cover": ["image/png", () => png(100, 50, RED)],
  "/api/gifts/5655/image": ["image/png", () => png(40, 40, GREEN)],
  "/api/gifts/99/image": ["image/png", () => png(40, 40, MAGENTA)],
  "/api/icons/icon-1": ["image/png", () => png(40, 40, BLUE)],
};

let server;
let base;
let slowPictureServed = false;
let browser;
const requests = [];

before(async () => {
  server = createServer((request, response) => {
    const url = new URL(request.url, "http://localhost");
    requests.push(url.pathname + url.search);
    let file = files[url.pathname];
    if (url.pathname === "/api/gifts/image" && url.searchParams.get("url") === "https://cdn.test/lion.png") {
      file = ["image/png", () => png(40, 40, [255, 255, 0])];
    }
    if (url.pathname === "/api/gifts/77/image") {
      setTimeout(() => {
        response.writeHead(200, { "content-type": "image/png", "content-security-policy": studioPolicy });
        response.end(png(40, 40, GREEN), () => (slowPictureServed = true));
      }, 400);
      return;
    }
    if (!file) {
      response.writeHead(404, { "content-security-policy": studioPolicy }).end();
      return;
    }
    response.writeHead(200, {
      "content-type": file[0],
      "cache-control": "private, no-store",
      "content-security-policy": studioPolicy,
    });
    response.end(file[1]());
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

const gifts = [
  { id: 5655, name: "Rose", coins: 1, image: "/api/gifts/5655/image" },
  { id: 7934, name: "Lion", coins: 29999, image: "https://cdn.test/lion.png" },
  { id: 99, name: "<b>Bold</b>", coins: null, image: "/api/gifts/99/image" },
  { id: 12, name: "Nopic", coins: 5, image: null },
  { id: 13, name: "Elsewhere", coins: 5, image: "http://cdn.test/plain.png" },
];
const actions = [
  { id: "left", label: "Go left" },
  { id: "boost", label: "Speed boost" },
  { id: "boost", label: "Second boost" },
  { id: "jam" },
];
const rules = [
  { id: "ax-1", enabled: true, trigger: { type: "gift", giftId: 5655 }, action: { type: "left" } },
  { id: "ax-2", enabled: true, trigger: { type: "gift", giftName: "Galaxy" }, action: { type: "boost", overlayIcon: "icon-1" } },
  { id: "ax-3", enabled: true, trigger: { type: "gift", giftId: 12 }, action: { type: "spin" } },
];
const sceneData = { account: "", bindings: rules, gifts, actions };
const beastKey = "vantorelle-scene-v2:streamer@example.test:beast-trail";

// A fresh page of the host; `storage` seeds local storage once, before the editor runs.
async function openHost({ data = sceneData, storage = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    // The Tumblo character address has no route: a failed picture is part of the design.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) problems.push(message.text());
  });
  await page.addInitScript(
    ([values, hookData]) => {
      window.sceneData = hookData;
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
    },
    [storage, data],
  );
  await page.goto(base + "/");
  await waitFor(() => page.evaluate(() => /objects/.test(document.getElementById("overlay-status").textContent)), {
    what: "first draw",
  });
  return { page, context, problems };
}

const storedScene = (page, key = beastKey) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const status = (page) => page.locator("#overlay-status").textContent();
const heading = (page) => page.locator(".overlay-scene-editor h3").nth(1).textContent();
const redraw = (page) => page.evaluate(() => window.VantorelleOverlayEditor.draw());

async function pixel(page, x, y) {
  return page.evaluate(([px, py]) => [...document.getElementById("overlay-canvas").getContext("2d").getImageData(px, py, 1, 1).data], [x, y]);
}

// Canvas pixels to page coordinates: the 540 × 960 canvas is shown at half size.
async function toPage(page, x, y) {
  const box = await page.locator("#overlay-canvas").boundingBox();
  return [box.x + (x * box.width) / 540, box.y + (y * box.height) / 960];
}

async function dragCanvas(page, from, to) {
  const [fx, fy] = await toPage(page, ...from);
  await page.mouse.move(fx, fy);
  await page.mouse.down();
  const [tx, ty] = await toPage(page, ...to);
  await page.mouse.move((fx + tx) / 2, (fy + ty) / 2);
  await page.mouse.move(tx, ty);
  await page.mouse.up();
}

const click = (page, at) => dragCanvas(page, at, at);
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-6, `${what}: ${actual} is not ${expected}`);

function assertObject(object, expected, what) {
  for (const [key, value] of Object.entries(expected)) {
    if (typeof value === "number") near(object[key], value, `${what}.${key}`);
    else assert.deepEqual(object[key], value, `${what}.${key}`);
  }
}

test("rules are placed once, follow their gift picture and hide with their rule", async () => {
  const { page, context, problems } = await openHost();
  try {
    const scene = await storedScene(page);
    assert.deepEqual(scene.mappedIds, ["ax-1", "ax-2", "ax-3"]);
    const image = { type: "image", opacity: 1, effect: "none" };
    const expected = [
      { ...image, name: "Rose image", role: "gift", bindingId: "ax-1", src: "/api/gifts/5655/image", x: 0.08, y: 0.43, w: 0.08, h: 0.045 },
      { ...image, name: "Go left artwork", role: "action", bindingId: "ax-1", src: "/api/games/beast-trail/cover", variant: "left", x: 0.18, y: 0.43, w: 0.08, h: 0.07 },
      { type: "text", name: "Go left label", text: "Go left · Rose", bindingId: undefined, x: 0.38, y: 0.43, w: 0.28, h: 0.065, size: 48, color: "#ffffff" },
      { ...image, name: "Gift image", role: "gift", bindingId: "ax-2", src: "/api/icons/icon-1", x: 0.58, y: 0.43 },
      { ...image, name: "Speed boost artwork", bindingId: "ax-2", variant: "boost", x: 0.68, y: 0.43 },
      { type: "text", name: "Speed boost label", text: "Speed boost · Galaxy", x: 0.88, y: 0.43 },
      { ...image, name: "spin artwork", bindingId: "ax-3", variant: "spin", x: 0.18, y: 0.53 },
      { type: "text", name: "spin label", text: "spin · Nopic", x: 0.38, y: 0.53 },
    ];
    assert.equal(scene.objects.length, expected.length);
    expected.forEach((fields, i) => assertObject(scene.objects[i], fields, `object ${i}`));
    assert.match(scene.objects[0].id, /^[0-9a-f-]{36}$/);
    assert.equal(await status(page), "540 × 960 · 8 objects · drag to move; drag a corner to resize");

    // The host's own controls: older layout labels hidden, the reset button replaced.
    assert.equal(await page.locator("label:has(#overlay-layout)").isHidden(), true);
    assert.equal(await page.locator("label:has(#overlay-size)").isHidden(), true);
    assert.equal(await page.getByRole("button", { name: "Reset positions" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Reset canvas" }).getAttribute("class"), "reset-style");

    // Pictures by position: the gift, the artwork fitted to its box keeping 2:1, the icon.
    assert.deepEqual(await pixel(page, 43, 413), [...GREEN, 255]);
    assert.deepEqual(await pixel(page, 97, 413), [...RED, 255]);
    assert.deepEqual(await pixel(page, 97, 413 + 20), [0, 0, 0, 0]);
    assert.deepEqual(await pixel(page, 313, 413), [...BLUE, 255]);

    // The user's move of a label stays; a changed gift picture follows; a removed rule hides
    // its gift and artwork but not its label; nothing is placed twice.
    await dragCanvas(page, [205, 413], [205, 600]);
    await page.evaluate(() => {
      window.sceneData = {
        ...window.sceneData,
        bindings: window.sceneData.bindings.filter((rule) => rule.id !== "ax-2"),
        gifts: window.sceneData.gifts.map((g) => (g.id === 5655 ? { ...g, image: "/api/gifts/99/image" } : g)),
      };
      document.getElementById("creative-game").dispatchEvent(new Event("change"));
    });
    await waitFor(async () => (await status(page)).startsWith("540 × 960 · 6 objects"), { what: "six visible" });
    await waitFor(async () => (await pixel(page, 43, 413)).join() === [...MAGENTA, 255].join(), { what: "new picture" });
    assert.deepEqual(await pixel(page, 313, 413), [0, 0, 0, 0]);
    const labelInk = await page.evaluate(() => {
      const data = document.getElementById("overlay-canvas").getContext("2d").getImageData(400, 400, 140, 26).data;
      return data.filter((v, i) => i % 4 === 3 && v > 0).length;
    });
    assert.ok(labelInk > 50, `the removed rule's label is still drawn (${labelInk} pixels)`);
    const changed = await storedScene(page);
    assert.equal(changed.objects.length, 8);
    assert.equal(changed.objects[0].src, "/api/gifts/99/image");
    near(changed.objects[2].y, 0.43 + 187 / 960, "moved label");
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("pointer presses select, drag with capture, and corners resize", async () => {
  const { page, context, problems } = await openHost({ data: { ...sceneData, bindings: rules.slice(0, 1) } });
  try {
    await page.getByRole("button", { name: "Add text" }).click();
    assert.equal(await heading(page), "Selected: Text");
    let text = (await storedScene(page)).objects.at(-1);
    assertObject(text, { type: "text", name: "Text", text: "Your text", x: 0.5, y: 0.5, w: 0.6, h: 0.08, size: 64, color: "#ffffff" }, "new text");

    // Text corner: the sides grow by the travel and the centre moves by half of it.
    await dragCanvas(page, [432, 518], [486, 614]);
    text = (await storedScene(page)).objects.at(-1);
    assertObject(text, { w: 0.7, h: 0.18, x: 0.55, y: 0.55 }, "text resized");

    // A drag that leaves the canvas keeps following the pointer and clamps the centre.
    const [sx, sy] = await toPage(page, 297, 528);
    await page.mouse.move(sx, sy);
    await page.mouse.down();
    await page.mouse.move(sx + 100, sy + 20);
    await page.mouse.move(sx + 600, sy + 40);
    await page.mouse.up();
    text = (await storedScene(page)).objects.at(-1);
    assertObject(text, { x: 1, y: 0.55 + 80 / 960 }, "text dragged outside");
    assert.equal(await page.evaluate(() => window.oldCanvasCalls), 0);

    // Image corner: both sides scale by 1 + the larger relative travel, the opposite corner stays.
    await click(page, [43, 413]);
    assert.equal(await heading(page), "Selected: Rose image");
    await dragCanvas(page, [64, 434], [118, 444]);
    let rose = (await storedScene(page)).objects[0];
    assertObject(rose, { w: 0.18, h: 0.10125, x: 0.13, y: 0.458125 }, "rose grown");
    // Shrinking far past the limit stops where the shorter side is 0.02.
    await dragCanvas(page, [22, 392], [222, 592]);
    rose = (await storedScene(page)).objects[0];
    assertObject(rose, { w: 0.18 * (0.02 / 0.10125), h: 0.02, x: 0.22 - (0.09 * 0.02) / 0.10125, y: 0.49875 }, "rose at minimum");

    // The topmost object wins a press; sending it backward lets the one below be picked.
    await page.getByRole("button", { name: "Add game artwork" }).click();
    await page.locator(".overlay-scene-editor input[type=search]").fill("rose");
    await page.getByRole("button", { name: "Rose · 1 coins" }).click();
    await dragCanvas(page, [270, 624], [270, 298]);
    await click(page, [270, 298]);
    assert.equal(await heading(page), "Selected: Rose image");
    await page.getByRole("button", { name: "Send backward" }).click();
    await click(page, [500, 60]);
    assert.equal(await heading(page), "Select an object to edit or resize");
    await click(page, [270, 298]);
    assert.equal(await heading(page), "Selected: beast-trail default");

    await page.screenshot({ path: screenshotPath("scene-editor.png") });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("each owner and game keeps its own stored scene", async () => {
  const tumbloScene = { objects: [{ id: "t1", type: "text", name: "Tumblo text", text: "hi", x: 0.5, y: 0.2, w: 0.5, h: 0.1, opacity: 1, effect: "none", size: 56, color: "#ffffff" }], mappedIds: [] };
  const { page, context, problems } = await openHost({
    data: { ...sceneData, bindings: [] },
    storage: { "vantorelle-scene-v2:streamer@example.test:tumblo": JSON.stringify(tumbloScene) },
  });
  const names = async (key) => ((await storedScene(page, key)) ?? { objects: [] }).objects.map((o) => o.name);
  try {
    await page.getByRole("button", { name: "Add text" }).click();
    assert.deepEqual(await names(beastKey), ["Text"]);

    await page.locator("#creative-game").selectOption("tumblo");
    await waitFor(async () => (await status(page)).startsWith("540 × 960 · 1 objects"), { what: "the Tumblo scene" });
    assert.equal(await heading(page), "Select an object to edit or resize");
    const assets = await page.locator(".overlay-scene-editor .button-row").nth(1).locator("button").allTextContents();
    assert.deepEqual(assets, ["Tumblo jumping", "Tumblo falling", "Go left", "Speed boost", "jam"]);

    // Tumblo artwork points at the character sheet, which no route serves: stored, never drawn.
    await page.getByRole("button", { name: "Tumblo jumping" }).click();
    const jump = (await storedScene(page, "vantorelle-scene-v2:streamer@example.test:tumblo")).objects.at(-1);
    assertObject(jump, { name: "Tumblo jump", variant: "jump", src: "/api/games/tumblo/overlay-character", crop: { x: 0, y: 0, w: 125, h: 260 }, x: 0.5, y: 0.31, w: 0.27, h: 0.24 }, "jump");
    await waitFor(() => requests.includes("/api/games/tumblo/overlay-character"), { what: "character request" });
    await redraw(page);
    assert.deepEqual(await names("vantorelle-scene-v2:streamer@example.test:tumblo"), ["Tumblo text", "Tumblo jump"]);

    // Another signed-in address, then none: the hook's account names the owner.
    await page.evaluate(() => (document.getElementById("account-email").textContent = "Other@Example.test"));
    await redraw(page);
    assert.equal(await status(page), "540 × 960 · 0 objects · drag to move; drag a corner to resize");
    await page.evaluate(() => {
      document.getElementById("account-email").textContent = "";
      window.sceneData = { ...window.sceneData, account: " Hook@Example.Test " };
    });
    await page.locator("#creative-game").selectOption("beast-trail");
    await page.getByRole("button", { name: "Add game artwork" }).click();
    assert.deepEqual(await names("vantorelle-scene-v2:hook@example.test:beast-trail"), ["beast-trail default"]);
    assert.deepEqual(await names("vantorelle-scene-v2:other@example.test:tumblo"), []);
    assert.deepEqual(await names(beastKey), ["Text"]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("a damaged stored scene is cleaned on load and names stay text", async () => {
  const damaged = [
    ...Array.from({ length: 10 }, (_, i) => ({ id: `v${i}`, type: "video", x: 0.5, y: 0.5 })),
    { id: "a", type: "image", name: "<img src=x id=injected>", src: "/api/gifts/5655/image", x: 7, y: -3, w: 0, h: 1e9, opacity: "1", effect: "spin", crop: { x: 0, y: 0, w: -5, h: 10 } },
    { id: "b", type: "text", name: 42, text: "y".repeat(500), size: 9999, color: "red", x: "INFINITY", y: "0.2", w: null, h: 0.5, opacity: -2, effect: "pulse" },
    { id: "a", type: "text", text: 5, size: -1 },
    { type: "image", src: "https://elsewhere.test/x.png", x: 0.3 },
    { type: "image", src: "/\\elsewhere.test/x.png", crop: { x: 1, y: 2, w: 3, h: 4 } },
    "not an object",
    null,
    ...Array.from({ length: 140 }, (_, i) => ({ type: "text", name: `Filler ${i}`, text: "f", x: 0.5, y: 0.95, w: 0.1, h: 0.02, size: 12 })),
  ];
  // JSON has no infinity, but a number too large for a double reads back as one.
  const json = JSON.stringify({ objects: damaged, mappedIds: ["ax-1", 5, null] }).replace('"INFINITY"', "1e999");
  const { page, context, problems } = await openHost({
    data: { ...sceneData, bindings: [] },
    storage: { [beastKey]: json, "vantorelle-scene-v2:other@example.test:beast-trail": "{not json" },
  });
  try {
    const scene = await storedScene(page);
    assert.equal(scene.objects.length, 100);
    assert.deepEqual(scene.mappedIds, ["ax-1"]);
    assertObject(scene.objects[0], { id: "a", name: "<img src=x id=injected>", x: 1, y: 0, w: 0.02, h: 1, opacity: 1, effect: "none", crop: undefined }, "image");
    assertObject(scene.objects[1], { id: "b", name: "Text", text: "y".repeat(120), size: 300, color: "#ffffff", x: 0.5, y: 0.5, w: 0.6, h: 0.5, opacity: 0, effect: "pulse" }, "text");
    assertObject(scene.objects[2], { type: "text", text: "", size: 12 }, "repeated id");
    assert.notEqual(scene.objects[2].id, "a");
    assert.equal(scene.objects[3].src, undefined);
    assertObject(scene.objects[4], { src: undefined, crop: { x: 1, y: 2, w: 3, h: 4 } }, "backslash path");
    assert.equal(scene.objects[99].name, "Filler 94");
    assert.equal(await status(page), "540 × 960 · 100 objects · drag to move; drag a corner to resize");
    assert.ok(!requests.some((r) => r.includes("elsewhere")), "no foreign picture was asked for");

    await click(page, [537, 100]);
    assert.equal(await heading(page), "Selected: <img src=x id=injected>");
    assert.equal(await page.locator("#injected").count(), 0);

    // Gift names are text too, and only gifts with a usable picture are offered.
    const search = page.locator(".overlay-scene-editor input[type=search]");
    await search.fill("bold");
    const found = page.locator(".overlay-scene-editor .button-row").nth(2).locator("button");
    assert.deepEqual(await found.allTextContents(), ["<b>Bold</b> · ? coins"]);
    assert.equal(await page.locator(".overlay-scene-editor b").count(), 0);
    await search.fill("O");
    assert.deepEqual(await found.allTextContents(), ["Rose · 1 coins", "Lion · 29999 coins", "<b>Bold</b> · ? coins"]);
    await search.fill("else");
    assert.equal(await found.count(), 0);
    await search.fill("793");
    assert.deepEqual(await found.allTextContents(), ["Lion · 29999 coins"]);
    assert.equal(await found.locator("img").getAttribute("src"), "/api/gifts/image?url=https%3A%2F%2Fcdn.test%2Flion.png");

    // A store that is not JSON at all gives an empty scene.
    await page.evaluate(() => (document.getElementById("account-email").textContent = "other@example.test"));
    await redraw(page);
    assert.equal(await status(page), "540 × 960 · 0 objects · drag to move; drag a corner to resize");
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("tools, properties and the gift search edit the scene", async () => {
  const many = Array.from({ length: 30 }, (_, i) => ({ id: 1000 + i, name: `Star ${i}`, coins: i, image: "/api/gifts/5655/image" }));
  const { page, context, problems } = await openHost({ data: { ...sceneData, bindings: [], gifts: [...gifts, ...many] } });
  const objects = async () => (await storedScene(page)).objects;
  const field = (label) => page.locator(".overlay-scene-editor label.field", { hasText: label }).locator("input, select");
  try {
    const assets = await page.locator(".overlay-scene-editor .button-row").nth(1).locator("button").allTextContents();
    assert.deepEqual(assets, ["Move left", "Move right", "Speed boost", "jam"]);
    await page.locator(".overlay-scene-editor input[type=search]").fill("star");
    assert.equal(await page.locator(".overlay-scene-editor .button-row").nth(2).locator("button").count(), 24);

    await page.getByRole("button", { name: "Speed boost" }).click();
    assertObject((await objects())[0], { name: "beast-trail boost", variant: "boost", x: 0.5, y: 0.31, w: 0.35, h: 0.24 }, "artwork");
    await page.getByRole("button", { name: "Duplicate" }).click();
    assertObject((await objects())[1], { name: "beast-trail boost", x: 0.54, y: 0.35 }, "copy");
    assert.notEqual((await objects())[1].id, (await objects())[0].id);
    await page.getByRole("button", { name: "Delete selected" }).click();
    assert.equal((await objects()).length, 1);
    assert.equal(await heading(page), "Select an object to edit or resize");

    // Image size: one factor for both sides, kept within 0.02 and 1.
    await click(page, [270, 298]);
    for (const [value, w, h] of [
      ["50", 0.5, 0.24 * (0.5 / 0.35)],
      ["500", 1, 0.24 * (1 / 0.35)],
      ["1", 0.35 * (0.02 / 0.24), 0.02],
    ]) {
      await field("Size (% of canvas width)").fill(value);
      assertObject((await objects())[0], { w, h }, `size ${value}`);
    }

    await page.getByRole("button", { name: "Add text" }).click();
    await page.getByRole("button", { name: "Send backward" }).click();
    assert.deepEqual((await objects()).map((o) => o.name), ["Text", "beast-trail boost"]);
    await page.getByRole("button", { name: "Bring forward" }).click();
    assert.deepEqual((await objects()).map((o) => o.name), ["beast-trail boost", "Text"]);

    const edits = [
      ["Text", "z".repeat(200), { text: "z".repeat(120) }],
      ["Font size", "", { size: 12 }],
      ["Font size", "500", { size: 300 }],
      ["Font size", "20", { size: 20 }],
      ["Color", "#ff8800", { color: "#ff8800" }],
      ["Opacity", "40", { opacity: 0.4 }],
      ["Width %", "150", { w: 1 }],
      ["Height %", "1", { h: 0.02 }],
      ["Height %", "25", { h: 0.25 }],
    ];
    for (const [label, value, expected] of edits) {
      await field(label).fill(value);
      assertObject((await objects())[1], expected, `${label} ${value}`);
    }
    await field("Animation").selectOption("slide");
    assert.equal((await objects())[1].effect, "slide");

    // The live preview keeps redrawing while on; paused, the canvas stands still. The page's
    // clock is paused from here, so the preview's frames come only as the test moves it.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60000);
    const snapshot = () => page.evaluate(() => document.getElementById("overlay-canvas").toDataURL());
    await page.getByRole("button", { name: "Preview animation" }).click();
    await waitFor(async () => (await status(page)) === "Animation preview on", { what: "preview on" });
    const first = await snapshot();
    await waitFor(
      async () => {
        await page.clock.runFor(100);
        return (await snapshot()) !== first;
      },
      { what: "an animated frame" },
    );
    assert.equal(await status(page), "Animation preview on");
    await page.getByRole("button", { name: "Preview animation" }).click();
    await waitFor(async () => (await status(page)) === "Animation preview paused", { what: "preview paused" });
    const still = await snapshot();
    // Twelve of the preview's frames' worth of time, and not a whole number of its one-second
    // animations, which would draw the same frame again.
    await page.clock.runFor(1250);
    assert.equal(await snapshot(), still);

    // Reset empties the scene and the placed-rule list, so the rules are placed afresh.
    await page.evaluate(() => {
      window.sceneData = { ...window.sceneData, bindings: [{ id: "ax-9", trigger: { giftId: 5655 }, action: { type: "jam" } }] };
    });
    await redraw(page);
    await page.getByRole("button", { name: "Reset canvas" }).click();
    const reset = await storedScene(page);
    assert.deepEqual(reset.mappedIds, ["ax-9"]);
    assert.deepEqual(reset.objects.map((o) => o.name), ["Rose image", "jam artwork", "jam label"]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("a picture that loads late never paints over a newer draw", async () => {
  const slowRule = { id: "ax-slow", trigger: { giftId: 77 }, action: { type: "left" } };
  const data = { ...sceneData, bindings: [], gifts: [{ id: 77, name: "Slow", coins: 1, image: "/api/gifts/77/image" }] };
  const { page, context, problems } = await openHost({ data });
  try {
    // The first draw waits for the slow picture; the second, without the rule, finishes first.
    await page.evaluate((rule) => {
      window.sceneData = { ...window.sceneData, bindings: [rule] };
      window.overtakenDraw = window.VantorelleOverlayEditor.draw();
      window.sceneData = { ...window.sceneData, bindings: [] };
      return window.VantorelleOverlayEditor.draw();
    }, slowRule);
    await waitFor(() => slowPictureServed, { what: "the slow picture" });
    // The first draw ends once its picture is in, and gives up.
    assert.equal(await page.evaluate(() => window.overtakenDraw), false);
    assert.deepEqual(await pixel(page, 43, 413), [0, 0, 0, 0]);
    assert.equal(await status(page), "540 × 960 · 1 objects · drag to move; drag a corner to resize");

    await page.evaluate((rule) => (window.sceneData = { ...window.sceneData, bindings: [rule] }), slowRule);
    await redraw(page);
    assert.deepEqual(await pixel(page, 43, 413), [...GREEN, 255]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("PNG and GIF exports, and the size limits", async () => {
  const { page, context, problems } = await openHost({ data: { ...sceneData, bindings: rules.slice(0, 1) } });
  try {
    await page.evaluate(() => {
      window.statuses = [];
      const line = document.getElementById("overlay-status");
      new MutationObserver((records) => {
        for (const record of records) if (record.addedNodes.length) window.statuses.push(record.addedNodes[0].textContent);
      }).observe(line, { childList: true });
    });
    // A sliding text, and the gift selected so that its guides would show if exports drew them.
    await page.getByRole("button", { name: "Add text" }).click();
    await page.locator(".overlay-scene-editor label.field", { hasText: "Animation" }).locator("select").selectOption("slide");
    await click(page, [43, 413]);

    const [pngDownload] = await Promise.all([page.waitForEvent("download"), page.evaluate(() => window.VantorelleOverlayEditor.exportPng())]);
    assert.equal(pngDownload.suggestedFilename(), "vantorelle-beast-trail-overlay.png");
    const pngBytes = readFileSync(await pngDownload.path());
    assert.deepEqual([...pngBytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.deepEqual([pngBytes.readUInt32BE(16), pngBytes.readUInt32BE(20)], [540, 960]);
    assert.equal(await status(page), "PNG sent to Save As.");

    await page.evaluate(() => (window.statuses = []));
    const [gifDownload] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export animated GIF" }).click()]);
    assert.equal(gifDownload.suggestedFilename(), "vantorelle-beast-trail-overlay.gif");
    const reader = new GifReader(readFileSync(await gifDownload.path()));
    assert.deepEqual([reader.width, reader.height, reader.numFrames(), reader.loopCount()], [540, 960, 12, 0]);
    const frames = Array.from({ length: 12 }, (_, i) => {
      assert.equal(reader.frameInfo(i).delay, 10);
      const pixels = new Uint8Array(540 * 960 * 4);
      reader.decodeAndBlitFrameRGBA(i, pixels);
      return pixels;
    });
    const at = (frame, x, y) => [...frames[frame].subarray((y * 540 + x) * 4, (y * 540 + x) * 4 + 4)];
    assert.deepEqual(at(0, 43, 413), [...GREEN, 255]);
    assert.deepEqual(await pixel(page, 19, 388), [255, 255, 255, 255], "the editor shows the corner handle");
    assert.deepEqual(at(0, 19, 388), [0, 0, 0, 0], "no selection handle in the export");
    assert.ok(!Buffer.from(frames[0]).equals(Buffer.from(frames[3])), "the sliding text moves between frames");
    const expectedStatuses = [
      "Rendering GIF frames…",
      ...Array.from({ length: 12 }, (_, i) => `Rendering GIF frame ${i + 1}/12…`),
      "Animated GIF sent to Save As.",
    ];
    await waitFor(async () => (await status(page)) === "Animated GIF sent to Save As.", { what: "GIF done" });
    assert.deepEqual(await page.evaluate(() => window.statuses), expectedStatuses);

    // Too many pixels for a GIF is refused before any frame; a canvas beyond 4096 is refused.
    let downloads = 0;
    page.on("download", () => downloads++);
    await page.evaluate(() => {
      document.getElementById("overlay-width").value = "1920";
      document.getElementById("overlay-height").value = "1200";
      window.statuses = [];
    });
    assert.equal(await page.evaluate(() => window.VantorelleOverlayEditor.exportGif()), false);
    assert.deepEqual(await page.evaluate(() => window.statuses), [
      "GIF export supports up to 2.1 million pixels (including 1080 × 1920). Use PNG for larger canvases.",
    ]);
    await page.locator("#overlay-width").fill("4097");
    await page.locator("#overlay-height").fill("960");
    await page.locator("#overlay-height").dispatchEvent("change");
    await waitFor(async () => (await status(page)) === "Canvas size must be 256–4096 pixels.", { what: "size refusal" });
    assert.equal(await page.evaluate(() => window.VantorelleOverlayEditor.exportPng()), false);
    assert.equal(await status(page), "Canvas size must be 256–4096 pixels.");
    await page.locator("#overlay-width").fill("256.5");
    await redraw(page);
    assert.equal(await status(page), "Canvas size must be 256–4096 pixels.");
    assert.equal(downloads, 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

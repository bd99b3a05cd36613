// The overlay GIF encoder as a pure unit: what it writes is read back with an independent decoder
// (omggif) and compared pixel for pixel, plus the byte layout and the LZW code stream itself.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import vm from "node:vm";
import { repo } from "./harness.mjs";

const { GifReader } = createRequire(import.meta.url)("omggif");

// The script runs as the page runs it: a classic script that publishes itself on the global object.
function loadEncoder() {
  const context = { Blob };
  vm.runInNewContext(readFileSync(path.join(repo, "server/web/gif-encoder.js"), "utf8"), context);
  return context.VantorelleGifEncoder;
}
const encoder = loadEncoder();

async function encodeBytes(width, height, frames, delay) {
  const blob = encoder.encode(width, height, frames, delay);
  assert.equal(blob.type, "image/gif");
  return new Uint8Array(await blob.arrayBuffer());
}

function decodeFrames(bytes) {
  const reader = new GifReader(bytes);
  const frames = [];
  for (let i = 0; i < reader.numFrames(); i++) {
    const pixels = new Uint8Array(reader.width * reader.height * 4);
    reader.decodeAndBlitFrameRGBA(i, pixels);
    frames.push(pixels);
  }
  return { reader, frames };
}

function image(width, height, colourAt) {
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) pixels.set(colourAt(x, y), (y * width + x) * 4);
  }
  return pixels;
}

function assertSamePixels(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  for (let i = 0; i < expected.length; i++) {
    if (actual[i] !== expected[i]) {
      const p = Math.floor(i / 4) * 4;
      assert.fail(`${what}: pixel ${p / 4} is ${[...actual.subarray(p, p + 4)]}, expected ${[...expected.subarray(p, p + 4)]}`);
    }
  }
}

// Colours that are exactly palette entries decode to themselves; opaque black is the one
// exception, as entry 0 is the transparent colour.
const redGreenLevels = [0, 36, 72, 109, 145, 182, 218, 255];
const blueLevels = [0, 85, 170, 255];
const paletteColours = redGreenLevels.flatMap((r) => redGreenLevels.flatMap((g) => blueLevels.map((b) => [r, g, b, 255])));
const transparent = [0, 0, 0, 0];
function decodedColour(c) {
  if (c[3] === 0) return transparent;
  return c[0] + c[1] + c[2] === 0 ? [0, 0, 85, 255] : c;
}

function seededRandom(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The 9-bit codes of the first frame, walking its sub-blocks.
function frameCodes(bytes) {
  const info = new GifReader(bytes).frameInfo(0);
  let p = info.data_offset;
  assert.equal(bytes[p++], 8, "minimum code size");
  const blockLengths = [];
  const data = [];
  for (let length = bytes[p++]; length !== 0; length = bytes[p++]) {
    blockLengths.push(length);
    for (let i = 0; i < length; i++) data.push(bytes[p++]);
  }
  const codes = [];
  for (let bit = 0; bit + 9 <= data.length * 8; bit += 9) {
    let code = 0;
    for (let b = 0; b < 9; b++) code |= ((data[(bit + b) >> 3] >> ((bit + b) & 7)) & 1) << b;
    codes.push(code);
    if (code === 257) break;
  }
  return { codes, blockLengths };
}

test("a two-pixel GIF is laid out byte for byte", async () => {
  const bytes = await encodeBytes(2, 1, [new Uint8Array([255, 0, 0, 255, 9, 9, 9, 0])]);
  assert.deepEqual([...bytes.subarray(0, 13)], [0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 2, 0, 1, 0, 0xf7, 0, 0]);
  const entry = (i) => [...bytes.subarray(13 + i * 3, 16 + i * 3)];
  assert.deepEqual(entry(0), [0, 0, 0]);
  assert.deepEqual(entry(1), [0, 0, 85]);
  assert.deepEqual(entry(6), [0, 36, 170]);
  assert.deepEqual(entry(0x49), [72, 72, 85]);
  assert.deepEqual(entry(0xe0), [255, 0, 0]);
  assert.deepEqual(entry(255), [255, 255, 255]);
  const rest = [...bytes.subarray(13 + 768)];
  assert.deepEqual(rest, [
    ...[0x21, 0xff, 11, ...Buffer.from("NETSCAPE2.0"), 3, 1, 0, 0, 0],
    ...[0x21, 0xf9, 4, 0x09, 10, 0, 0, 0],
    ...[0x2c, 0, 0, 0, 0, 2, 0, 1, 0, 0],
    // codes 256 (clear), 0xE0 (red), 0 (transparent), 257 (end), 9 bits each, low bit first
    ...[8, 5, 0x00, 0xc1, 0x01, 0x08, 0x08, 0],
    0x3b,
  ]);
});

test("frame delays are written in hundredths of a second, at least 2", async () => {
  const cases = [
    [10, 2],
    [0, 2],
    [25, 3],
    [100, 10],
    [1234, 123],
    [undefined, 10],
  ];
  for (const [delay, hundredths] of cases) {
    const bytes = await encodeBytes(1, 1, [new Uint8Array(4)], delay);
    assert.deepEqual([...bytes.subarray(800, 808)], [0x21, 0xf9, 4, 0x09, hundredths, 0, 0, 0], `delay ${delay}`);
    assert.equal(new GifReader(bytes).frameInfo(0).delay, hundredths, `decoded delay ${delay}`);
  }
});

test("pixels are quantised to the 3-3-2 palette, with low alpha transparent", async () => {
  const cases = [
    [[0, 0, 0, 0], [0, 0, 0, 0]],
    [[255, 255, 255, 127], [0, 0, 0, 0]],
    [[0, 0, 0, 255], [0, 0, 85, 255]],
    [[10, 20, 30, 128], [0, 0, 85, 255]],
    [[200, 100, 50, 255], [218, 109, 0, 255]],
    [[128, 64, 192, 255], [145, 72, 255, 255]],
    [[36, 218, 170, 200], [36, 218, 170, 255]],
    [[255, 255, 255, 255], [255, 255, 255, 255]],
  ];
  for (const [input, expected] of cases) {
    const { frames } = decodeFrames(await encodeBytes(1, 1, [new Uint8Array(input)]));
    assert.deepEqual([...frames[0]], expected, `1 × 1 of ${input}`);
  }
  const row = new Uint8Array(cases.flatMap(([input]) => input));
  const { frames } = decodeFrames(await encodeBytes(cases.length, 1, [row]));
  assertSamePixels(frames[0], new Uint8Array(cases.flatMap(([, expected]) => expected)), "one row of all cases");
});

test("whole images decode exactly across many dictionary resets", async () => {
  const random = seededRandom(7);
  const noise = Array.from({ length: 509 * 257 }, () =>
    random() < 0.05 ? transparent : paletteColours[Math.floor(random() * paletteColours.length)],
  );
  const cases = [
    { what: "one colour", width: 300, height: 200, colourAt: () => [72, 145, 85, 255] },
    { what: "noise of every palette colour", width: 509, height: 257, colourAt: (x, y) => noise[y * 509 + x] },
    { what: "repeating ramps", width: 256, height: 256, colourAt: (x, y) => paletteColours[(x * 7 + (y >> 3) * 3) % 256] },
    { what: "stripes with transparent gaps", width: 700, height: 3, colourAt: (x) => (x % 40 < 10 ? transparent : paletteColours[x % 256]) },
  ];
  for (const { what, width, height, colourAt } of cases) {
    const bytes = await encodeBytes(width, height, [image(width, height, colourAt)]);
    const { reader, frames } = decodeFrames(bytes);
    assert.equal(reader.width, width, what);
    assert.equal(reader.height, height, what);
    assertSamePixels(frames[0], image(width, height, (x, y) => decodedColour(colourAt(x, y))), what);
    if (what === "one colour") assert.ok(bytes.length < 2000, `one colour compresses: ${bytes.length} bytes`);
  }
});

test("the code stream stays 9 bits wide and clears the table when code 510 would be next", async () => {
  const random = seededRandom(11);
  const pixels = image(300, 300, () => paletteColours[Math.floor(random() * 256)]);
  const { codes, blockLengths } = frameCodes(await encodeBytes(300, 300, [pixels]));

  assert.ok(blockLengths.slice(0, -1).every((length) => length === 255), "full sub-blocks before the last");
  assert.ok(blockLengths.at(-1) >= 1 && blockLengths.at(-1) <= 255);
  assert.equal(codes[0], 256);
  assert.equal(codes.at(-1), 257);
  assert.ok(codes.every((code) => code < 510), "no code reaches 510");

  // After each clear, 252 codes each define a new pair (258 to 509) and the 253rd brings the reset.
  const clears = codes.flatMap((code, i) => (code === 256 ? [i] : []));
  assert.ok(clears.length > 100, `clears: ${clears.length}`);
  for (let k = 1; k < clears.length; k++) assert.equal(clears[k] - clears[k - 1] - 1, 253, `segment ${k}`);
  assert.ok(codes.length - 2 - clears.at(-1) <= 253, "last segment");
});

test("several frames keep their pixels, delay, disposal and the endless loop", async () => {
  const random = seededRandom(3);
  const noise = Array.from({ length: 64 * 48 }, () => paletteColours[Math.floor(random() * 256)]);
  // Alpha 127 at row 9 and 130 at row 10: the transparency threshold runs between them.
  const fading = (x, y) => (x < 32 ? transparent : [0, 0, 0, 100 + y * 3]);
  const sources = [
    image(64, 48, () => [255, 0, 0, 255]),
    image(64, 48, (x, y) => noise[y * 64 + x]),
    image(64, 48, fading),
  ];
  const bytes = await encodeBytes(64, 48, sources, 40);
  const { reader, frames } = decodeFrames(bytes);
  assert.equal(reader.numFrames(), 3);
  assert.equal(reader.loopCount(), 0);
  for (let i = 0; i < 3; i++) {
    const info = reader.frameInfo(i);
    assert.deepEqual(
      [info.x, info.y, info.width, info.height, info.has_local_palette, info.delay, info.disposal, info.transparent_index],
      [0, 0, 64, 48, false, 4, 2, 0],
      `frame ${i}`,
    );
  }
  assertSamePixels(frames[0], image(64, 48, () => [255, 0, 0, 255]), "frame 0");
  assertSamePixels(frames[1], image(64, 48, (x, y) => decodedColour(noise[y * 64 + x])), "frame 1");
  assertSamePixels(frames[2], image(64, 48, (x, y) => (x < 32 || y < 10 ? transparent : [0, 0, 85, 255])), "frame 2");
});

test("bad dimensions and frames are refused with their messages", () => {
  const dims = "Invalid GIF dimensions or frames.";
  const mismatch = "GIF frame size mismatch.";
  const cases = [
    [0, 1, [new Uint8Array(0)], dims],
    [65536, 1, [new Uint8Array(65536 * 4)], dims],
    [1.5, 2, [new Uint8Array(12)], dims],
    [2, "2", [new Uint8Array(16)], dims],
    [1, 1, [], dims],
    [1, 1, new Uint8Array(4), dims],
    [2, 2, [new Uint8Array(15)], mismatch],
    [2, 2, [new Uint8Array(16), new Uint8Array(17)], mismatch],
    [2, 2, [null], mismatch],
  ];
  for (const [width, height, frames, message] of cases) {
    assert.throws(() => encoder.encode(width, height, frames), { message }, `${width} × ${height}`);
  }
  assert.equal(encoder.encode(65535, 1, [new Uint8Array(65535 * 4)]).type, "image/gif");
});

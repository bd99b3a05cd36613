// GIF89a encoder for overlay exports: a fixed 3-3-2 palette, full-size frames and 9-bit LZW codes.
// Classic script without dependencies; it publishes `VantorelleGifEncoder` on the global object.
"use strict";

(function publish(root) {
  const CLEAR = 256;
  const END = 257;
  const FIRST_FREE = 258;
  // Resetting before code 512 keeps every code 9 bits wide, so no decoder ever widens them.
  const TABLE_LIMIT = 510;

  // A byte buffer that doubles as it fills; frames of a large canvas run to megabytes.
  class Bytes {
    constructor(capacity = 4096) {
      this.data = new Uint8Array(capacity);
      this.length = 0;
    }
    reserve(extra) {
      if (this.length + extra <= this.data.length) return;
      let capacity = this.data.length * 2;
      while (capacity < this.length + extra) capacity *= 2;
      const grown = new Uint8Array(capacity);
      grown.set(this.data.subarray(0, this.length));
      this.data = grown;
    }
    byte(value) {
      this.reserve(1);
      this.data[this.length++] = value & 0xff;
    }
    word(value) {
      this.byte(value);
      this.byte(value >> 8);
    }
    text(value) {
      for (let i = 0; i < value.length; i++) this.byte(value.charCodeAt(i));
    }
    bytes() {
      return this.data.subarray(0, this.length);
    }
  }

  function paletteIndex(pixels, offset) {
    if (pixels[offset + 3] < 128) return 0;
    const index = ((pixels[offset] >> 5) << 5) | ((pixels[offset + 1] >> 5) << 2) | (pixels[offset + 2] >> 6);
    // Index 0 is the transparent colour, so opaque black borrows the nearest entry.
    return index === 0 ? 1 : index;
  }

  // LZW-compresses one frame's palette indices into `out` as sub-blocks, terminator included.
  function writeImageData(out, pixels, count) {
    const block = new Uint8Array(255);
    let blockLength = 0;
    let bits = 0;
    let bitCount = 0;
    const flushBlock = () => {
      out.byte(blockLength);
      out.reserve(blockLength);
      out.data.set(block.subarray(0, blockLength), out.length);
      out.length += blockLength;
      blockLength = 0;
    };
    const writeCode = (code) => {
      bits |= code << bitCount;
      bitCount += 9;
      while (bitCount >= 8) {
        block[blockLength++] = bits & 0xff;
        if (blockLength === 255) flushBlock();
        bits >>= 8;
        bitCount -= 8;
      }
    };

    // The table maps (prefix << 8 | pixel) to a code; prefixes stay below 510. The slots in
    // use are remembered so that a reset clears only those.
    const table = new Uint16Array(TABLE_LIMIT << 8);
    const used = new Uint32Array(TABLE_LIMIT - FIRST_FREE);
    let usedCount = 0;
    let nextCode = FIRST_FREE;

    writeCode(CLEAR);
    let prefix = count > 0 ? paletteIndex(pixels, 0) : 0;
    for (let i = 1; i < count; i++) {
      const pixel = paletteIndex(pixels, i * 4);
      const slot = (prefix << 8) | pixel;
      const code = table[slot];
      if (code !== 0) {
        prefix = code;
        continue;
      }
      writeCode(prefix);
      if (nextCode < TABLE_LIMIT) {
        table[slot] = nextCode++;
        used[usedCount++] = slot;
      } else {
        writeCode(CLEAR);
        for (let u = 0; u < usedCount; u++) table[used[u]] = 0;
        usedCount = 0;
        nextCode = FIRST_FREE;
      }
      prefix = pixel;
    }
    writeCode(prefix);
    writeCode(END);
    if (bitCount > 0) {
      block[blockLength++] = bits & 0xff;
      if (blockLength === 255) flushBlock();
    }
    if (blockLength > 0) flushBlock();
    out.byte(0);
  }

  function isDimension(value) {
    return Number.isInteger(value) && value >= 1 && value <= 65535;
  }

  // Encodes equally sized RGBA frames (each width × height × 4 bytes) into a looping GIF blob.
  function encode(width, height, frames, delayMs = 100) {
    if (!isDimension(width) || !isDimension(height) || !Array.isArray(frames) || frames.length === 0) {
      throw new Error("Invalid GIF dimensions or frames.");
    }
    const count = width * height;
    for (const frame of frames) {
      if (!frame || frame.length !== count * 4) throw new Error("GIF frame size mismatch.");
    }
    const delay = Number.isFinite(delayMs) ? delayMs : 100;
    const hundredths = Math.min(65535, Math.max(2, Math.round(delay / 10)));

    const out = new Bytes();
    out.text("GIF89a");
    out.word(width);
    out.word(height);
    out.byte(0xf7);
    out.byte(0);
    out.byte(0);
    for (let i = 0; i < 256; i++) {
      out.byte(Math.floor(((i >> 5) * 255) / 7));
      out.byte(Math.floor((((i >> 2) & 7) * 255) / 7));
      out.byte(Math.floor(((i & 3) * 255) / 3));
    }
    out.byte(0x21);
    out.byte(0xff);
    out.byte(11);
    out.text("NETSCAPE2.0");
    out.byte(3);
    out.byte(1);
    out.word(0);
    out.byte(0);

    for (const frame of frames) {
      out.byte(0x21);
      out.byte(0xf9);
      out.byte(4);
      out.byte(0x09);
      out.word(hundredths);
      out.byte(0);
      out.byte(0);
      out.byte(0x2c);
      out.word(0);
      out.word(0);
      out.word(width);
      out.word(height);
      out.byte(0);
      out.byte(8);
      writeImageData(out, frame, count);
    }
    out.byte(0x3b);
    return new Blob([out.bytes()], { type: "image/gif" });
  }

  root.VantorelleGifEncoder = Object.freeze({ encode });
})(globalThis);

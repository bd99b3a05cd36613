// The page's emoji (the gift placeholder among them) need a colour emoji font on the machine:
// without one Chromium draws an empty box. Drawn here in the studio page's own font.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHostAndBrowser, stopHostAndBrowser } from "./harness.mjs";

let setup;
before(async () => {
  setup = await startHostAndBrowser();
});
after(async () => stopHostAndBrowser(setup));

test("emoji of the page are drawn in colour", async () => {
  const { page, context } = await openPage(setup.browser, setup.host);
  for (const emoji of ["🎁", "🤖"]) {
    const coloured = await page.evaluate((text) => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 64;
      const drawing = canvas.getContext("2d");
      drawing.font = "48px " + getComputedStyle(document.body).fontFamily;
      drawing.textBaseline = "top";
      drawing.fillStyle = "#000";
      drawing.fillText(text, 4, 4);
      const { data } = drawing.getImageData(0, 0, 64, 64);
      // A box or a black outline has no colour; a colour glyph has many such pixels.
      let count = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
        if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) count++;
      }
      return count;
    }, emoji);
    assert.ok(coloured > 100, `${emoji} has ${coloured} coloured pixels`);
  }
  await context.close();
});

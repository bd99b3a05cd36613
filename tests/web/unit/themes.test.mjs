// Theme arithmetic, under Node alone: the built-in table and what the page's variables become.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { colour, isLight, THEMES, themeVariables } from "../../../server/web/src/shell/theme-colours.js";

const HEX = /^#[0-9a-f]{6}$/;

describe("colour", () => {
  test("writes channels clamped and rounded, and mixes between two colours", () => {
    assert.equal(colour.write([-4, 127.5, 300]), "#0080ff");
    assert.equal(colour.mix("#000000", "#ffffff", 0), "#000000");
    assert.equal(colour.mix("#000000", "#ffffff", 1), "#ffffff");
    assert.equal(colour.mix("#102030", "#305070", 0.5), "#203850");
  });

  test("contrast is the WCAG ratio, the same either way round", () => {
    assert.equal(colour.contrast("#000000", "#ffffff"), 21);
    assert.equal(colour.contrast("#ffffff", "#000000"), 21);
    assert.equal(colour.contrast("#777777", "#777777"), 1);
    assert.ok(Math.abs(colour.contrast("#767676", "#ffffff") - 4.54) < 0.01);
  });

  test("readable moves a colour toward the edge until it reads, and no further", () => {
    assert.equal(colour.readable("#ffffff", "#000000", "#ffffff"), "#ffffff");
    const moved = colour.readable("#444444", "#000000", "#ffffff");
    assert.ok(colour.contrast(moved, "#000000") >= 4.5);
    // Only as far as it needs: the colour is not pushed all the way to the edge.
    assert.notEqual(moved, "#ffffff");
  });
});

describe("built-in themes", () => {
  test("each has a unique id and six-digit colours", () => {
    assert.equal(new Set(THEMES.map((theme) => theme.id)).size, THEMES.length);
    const bad = THEMES.flatMap((theme) =>
      ["bg", "surface", "accent", "ink", "accent2"].filter((key) => !HEX.test(theme[key])).map((key) => `${theme.id}.${key}`),
    );
    assert.deepEqual(bad, []);
  });

  test("muted and accent texts read on the panels, and the light ones are the Light group's", () => {
    const unreadable = [];
    for (const theme of THEMES) {
      const variables = themeVariables(theme);
      for (const name of ["--muted", "--accent-text"]) {
        if (colour.contrast(variables[name], theme.surface) < 4.5) unreadable.push(`${theme.id} ${name}`);
      }
      for (const value of Object.values(variables)) assert.match(value, HEX, theme.id);
    }
    assert.deepEqual(unreadable, []);
    assert.ok(THEMES.filter((theme) => theme.group === "Light").every(isLight));
    assert.ok(THEMES.filter((theme) => theme.group === "Dark").every((theme) => !isLight(theme)));
  });
});

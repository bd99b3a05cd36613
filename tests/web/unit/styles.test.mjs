// The page's style sources are joined into the one served sheet in the order styles.list gives
// (at build time, by cmake/embed_files.cmake): checks that the list and the joined sheet hold.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import stylelint from "stylelint";
import config from "../stylelint.config.js";
import { joinedStyles, listedStyles, sources } from "../styles.mjs";

// A source left out of the list would never reach the page; one listed twice would repeat
// every rule it has.
test("styles.list names every style source once", () => {
  const files = readdirSync(path.join(sources, "styles")).map((name) => `styles/${name}`);
  const listed = listedStyles();
  assert.deepEqual([...listed].sort(), files.sort());
  assert.equal(new Set(listed).size, listed.length);
});

// Linting each source alone cannot see a selector that two of them write: in the joined sheet
// the later one would quietly override the earlier.
test("the joined sheet writes each selector in one place", async () => {
  const sheet = joinedStyles();
  const { results } = await stylelint.lint({ code: sheet, config });
  // Where each source starts in the sheet, to say which source a problem is in.
  const starts = [...sheet.matchAll(/^\/\* ==== (.+) \*\/$/gm)].map((m) => ({ name: m[1], line: sheet.slice(0, m.index).split("\n").length }));
  const place = (line) => {
    const { name, line: start } = starts.findLast((source) => source.line <= line);
    return `${name}:${line - start}`;
  };
  const problems = results[0].warnings.map(({ line, text }) => `${place(line)}: ${text.replace(/line (\d+)/, (_, at) => place(Number(at)))}`);
  assert.deepEqual(problems, []);
});

// A width written in two sources drifts apart (851 px beside 849.98 px left a width under neither
// rule): the widths live in widths.css alone, every other source names them, and each name it
// uses is defined.
test("media queries name the widths that widths.css defines", () => {
  const read = (name) => readFileSync(path.join(sources, name), "utf8");
  const defined = new Set([...read("styles/widths.css").matchAll(/@custom-media (--[a-z0-9-]+) /g)].map((m) => m[1]));
  const problems = [];
  for (const name of listedStyles().filter((source) => source !== "styles/widths.css")) {
    for (const [query] of read(name).matchAll(/@(?:media|custom-media)[^{;]*/g)) {
      if (/\d(px|em|rem)\b/.test(query) || query.startsWith("@custom-media")) problems.push(`${name}: ${query.trim()}`);
      for (const [, used] of query.matchAll(/\((--[a-z0-9-]+)\)/g)) if (!defined.has(used)) problems.push(`${name}: ${used} is not defined`);
    }
  }
  assert.deepEqual(problems, []);
  assert.doesNotMatch(joinedStyles(), /@custom-media|@media[^{]*\(--/);
  assert.match(joinedStyles(), /@media \(max-width: 849\.98px\) \{\n {2}\.studio \{/);
});

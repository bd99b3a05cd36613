// The page's own scripts and these tests. The page's sources are ES modules (joined into the
// two served scripts at build time), the other two served scripts plain browser scripts.
import js from "@eslint/js";
import globals from "globals";

// House rules on top of the recommended set, for the page and its tests alike. A body may stay
// on its `if` line without braces (`if (!rule) return;` reads best so), but a body on a line
// of its own is braced, and so is every branch of a chain where one is.
const house = {
  eqeqeq: "error",
  "prefer-const": "error",
  "no-shadow": "error",
  curly: ["error", "multi-line", "consistent"],
  "no-nested-ternary": "error",
  // Taking a member out with a rest pattern (`({ context, ...note }) => note`) is not a slip.
  "no-unused-vars": ["error", { ignoreRestSiblings: true }],
};

export default [
  { ignores: ["build*/**"] },
  {
    files: ["server/web/**/*.js"],
    ...js.configs.recommended,
  },
  {
    files: ["server/web/src/**/*.js"],
    languageOptions: { sourceType: "module", globals: globals.browser },
  },
  {
    files: ["server/web/*.js", "tests/web/fixtures/**/*.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
  {
    files: ["tests/web/**/*.js", "tests/web/**/*.mjs"],
    ignores: ["tests/web/fixtures/**"],
    ...js.configs.recommended,
    languageOptions: { sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["server/web/**/*.js", "tests/web/**/*.js", "tests/web/**/*.mjs"],
    rules: house,
  },
];

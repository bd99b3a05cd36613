// The page's own scripts and these tests. The page's sources are ES modules (joined into the
// two served scripts at build time), the other two served scripts plain browser scripts.
import js from "@eslint/js";
import globals from "globals";

export default [
  // The page tests in tests/web are left as they are; the unit tests beside the sources are linted.
  { ignores: ["build*/**", "tests/web/*.mjs", "tests/web/fixtures/**"] },
  {
    files: ["server/web/**/*.js"],
    ...js.configs.recommended,
  },
  {
    files: ["server/web/src/**/*.js"],
    languageOptions: { sourceType: "module", globals: globals.browser },
  },
  {
    files: ["server/web/*.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
  {
    files: ["tests/web/eslint.config.js", "tests/web/unit/**/*.mjs"],
    ...js.configs.recommended,
    languageOptions: { sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
];

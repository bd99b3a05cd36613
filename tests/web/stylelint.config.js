// The page's style sources are joined into one sheet (server/web/src/styles.list), where a
// selector written twice lets the later rule quietly override the earlier one: each selector,
// alone or in a list, lives in one rule.
export default {
  rules: {
    "no-duplicate-selectors": [true, { disallowInList: true }],
    "declaration-block-no-duplicate-properties": true,
    "block-no-empty": true,
  },
};

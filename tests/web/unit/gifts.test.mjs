// Gift grouping for the actions editor's picker, under Node alone.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { coinLabel, groupGifts, inGiftTab } from "../../../server/web/src/editor/gift-groups.js";

const CDN = "https://cdn.example/";

describe("gift groups", () => {
  test("one group per name, whatever its case and spaces, cheapest first and then by name", () => {
    const groups = groupGifts(
      [
        { id: 7, name: "Rose", coins: 1 },
        { id: 9, name: " rose ", coins: 2 },
        { id: 7, name: "Rose", coins: 1 },
        { id: 3, name: "Galaxy", coins: 1000 },
        { id: 4, name: "Doughnut", coins: 30 },
        { id: 5, name: "Balloon", coins: 30 },
        { id: 6, name: "Mystery" },
      ],
      new Set(),
    );
    assert.deepEqual(
      [...groups.values()].map((group) => [group.key, group.name, group.ids, coinLabel(group)]),
      [
        ["rose", "Rose", [7, 9], "1–2"],
        ["balloon", "Balloon", [5], "30"],
        ["doughnut", "Doughnut", [4], "30"],
        ["galaxy", "Galaxy", [3], "1000"],
        ["mystery", "Mystery", [6], "?"],
      ],
    );
  });

  test("the picture is a gift's seen live, else the newest id's, through the local proxy", () => {
    const CASES = [
      // [what, gifts (id, image), seen live, picture]
      ["the newest id wins", [[1, CDN + "a.png"], [5, CDN + "b.png"], [3, CDN + "c.png"]], [], "b.png"],
      ["a gift seen live wins over a newer one", [[1, CDN + "a.png"], [5, CDN + "b.png"]], [1], "a.png"],
      ["a gift without a picture gives none", [[1, CDN + "a.png"], [5, ""]], [5], "a.png"],
      ["a plain http picture is never loaded", [[1, "http://cdn.example/a.png"]], [], ""],
      ["nor is a picture address that is not one", [[1, "javascript:alert(1)"]], [], ""],
      ["nor an overlong one", [[1, CDN + "x".repeat(2048)]], [], ""],
    ];
    for (const [what, gifts, live, picture] of CASES) {
      const [group] = groupGifts(
        gifts.map(([id, image]) => ({ id, name: "Rose", coins: 1, image })),
        new Set(live),
      ).values();
      const expected = picture ? "/api/gifts/image?url=" + encodeURIComponent(CDN + picture) : "";
      assert.equal(group.image, expected, what);
    }
    const [local] = groupGifts([{ id: 2, name: "Rose", image: "/api/gifts/2/image" }], new Set()).values();
    assert.equal(local.image, "/api/gifts/2/image");
  });

  test("price tabs meet at 100 and 1000, and a gift of unknown price is among the dearest", () => {
    const tabsOf = (coins) => {
      const [group] = groupGifts([{ id: 1, name: "Rose", coins }], new Set()).values();
      return ["all", "cheap", "mid", "big"].filter((tab) => inGiftTab(group, tab));
    };
    assert.deepEqual(
      [1, 99, 100, 999, 1000, undefined].map(tabsOf),
      [["all", "cheap"], ["all", "cheap"], ["all", "mid"], ["all", "mid"], ["all", "big"], ["all", "big"]],
    );
  });
});

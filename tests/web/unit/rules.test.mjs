// Building a rule from a card in the actions editor, under Node alone, with the built-in cards.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { cardLibrary } from "../../../server/web/src/editor/card-library.js";
import { groupGifts } from "../../../server/web/src/editor/gift-groups.js";
import { editor } from "../../../server/web/src/editor/record.js";
import { applyCard, editableRule, triggerName } from "../../../server/web/src/editor/rules.js";

const card = (game, id) => cardLibrary(game).cards.find((entry) => entry.card === id);
const JUMP = card("tumblo", "jump");
const LEFT = card("tumblo", "left");
const HORDE = card("qorva-stars", "horde");

describe("applyCard", () => {
  test("the amount is the card's own unless a whole number in range is given", () => {
    const CASES = [
      // [amount given, amount kept]
      [undefined, 30],
      [NaN, 30],
      [Infinity, 30],
      [7, 7],
      [7.6, 8],
      [0, 1],
      [-5, 1],
      [101, 100],
    ];
    for (const [given, kept] of CASES) {
      const rule = { trigger: { type: "like", every: 5 }, action: {} };
      applyCard(rule, HORDE, given);
      assert.equal(rule.action.count, kept, String(given));
      assert.equal(rule.scale, undefined);
    }
  });

  test("on a gift rule a streak scales the amount; on another trigger an old scale goes", () => {
    const rule = { trigger: { type: "gift", giftName: "Rose" }, action: {} };
    applyCard(rule, HORDE, 12);
    assert.deepEqual(rule.scale, [{ field: "count", base: 0, perRepeat: 12, min: 12, max: 100 }]);
    rule.trigger = { type: "follow" };
    applyCard(rule, HORDE, 12);
    assert.equal(rule.scale, undefined);
    applyCard(rule, LEFT);
    assert.equal(rule.action.count, undefined);
  });

  test("the card's type and fields replace the old ones; the rule's sound, art and visibility stay", () => {
    const rule = {
      trigger: { type: "gift", giftName: "Rose" },
      action: { type: "left", duration: 900, sound: "pop", soundVolume: 0, soundAsset: null, overlayIcon: "icon-1", ui: { card: "left", side: "troll", hidden: true } },
    };
    applyCard(rule, JUMP, 3);
    assert.deepEqual(rule.action, {
      type: "jump",
      height: 150,
      count: 3,
      sound: "pop",
      soundVolume: 0,
      overlayIcon: "icon-1",
      ui: { card: "jump", side: "troll", hidden: true },
    });
    assert.equal(rule.label, "Rose → Jump");
    // The library's card is not the rule's: editing one never changes the other.
    rule.action.height = 1;
    assert.equal(JUMP.fields.height, 150);
    applyCard(rule, JUMP, 3, "help");
    assert.equal(rule.action.ui.side, "help");
    const fresh = { trigger: { type: "share" }, action: {} };
    applyCard(fresh, LEFT);
    assert.deepEqual(fresh.action.ui, { card: "left", side: "troll", hidden: false });
  });

  test("the label is the trigger's name and the card's, at most 150 characters", () => {
    editor.giftGroups = groupGifts([{ id: 42, name: "Galaxy", coins: 1000 }], new Set());
    const CASES = [
      [{ type: "gift", giftName: "Rose" }, "Rose"],
      [{ type: "gift", giftId: 42 }, "Galaxy"],
      [{ type: "gift", giftId: 43 }, "Any gift"],
      [{ type: "gift" }, "Any gift"],
      [{ type: "like", every: 25 }, "25 likes"],
      [{ type: "like" }, "1 likes"],
      [{ type: "comment", contains: "jump" }, "“jump”"],
      [{ type: "comment" }, "Comment"],
      [{ type: "follow" }, "Follow"],
      [{ type: "share" }, "Share"],
      [{ type: "wave" }, "Event"],
      [null, "Event"],
    ];
    assert.deepEqual(
      CASES.map(([trigger]) => triggerName(trigger)),
      CASES.map(([, name]) => name),
    );
    const rule = { trigger: { type: "comment", contains: "🎉".repeat(200) }, action: {} };
    applyCard(rule, JUMP);
    assert.equal([...rule.label].length, 150);
    editor.giftGroups = new Map();
  });
});

test("a stored rule is made editable: a trigger, an action and the card it shows as", () => {
  editor.game = "tumblo";
  assert.deepEqual(editableRule({ id: "r" }), { id: "r", trigger: { type: "gift" }, action: {} });
  assert.deepEqual(editableRule({ trigger: { type: "like" }, action: { type: "jump", height: 400 } }).action.ui, { card: "bigjump", side: "help" });
  // A rule's own ui is kept as it is.
  assert.deepEqual(editableRule({ trigger: { type: "like" }, action: { type: "jump", ui: { side: "troll" } } }).action.ui, { side: "troll" });
  editor.game = "";
});

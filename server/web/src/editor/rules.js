// Rules and their cards: what a rule shows as, and putting a card on a rule.

import { firstCharacters, isObject, nonEmpty } from "../dom.js";
import { cardOfRule } from "./card-library.js";
import { groupOfId } from "./gift-groups.js";
import { KEPT_ACTION_MEMBERS, MAX_LABEL } from "./limits.js";
import { editor } from "./record.js";

export const TRIGGERS = [
  { type: "gift", icon: "🎁", label: "Sends a gift" },
  { type: "like", icon: "❤", label: "Likes" },
  { type: "comment", icon: "💬", label: "Comments" },
  { type: "follow", icon: "➕", label: "Follows" },
  { type: "share", icon: "↗", label: "Shares" },
];

export const actionOf = (rule) => (rule && isObject(rule.action) ? rule.action : {});
export const uiOf = (rule) => (isObject(actionOf(rule).ui) ? actionOf(rule).ui : {});
export const cardOf = (rule) => (rule ? cardOfRule(editor.game, rule) : null);
const isSide = (side) => side === "troll" || side === "help";

export function sideOf(rule, card) {
  const side = uiOf(rule).side;
  if (isSide(side)) return side;
  return card && isSide(card.side) ? card.side : "help";
}

export function amountOf(rule, card) {
  if (!card || !card.amount) return 1;
  const value = actionOf(rule)[card.amount.field];
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : card.amount.value;
}

export function triggerName(trigger) {
  const t = isObject(trigger) ? trigger : {};
  switch (t.type) {
    case "gift": {
      if (nonEmpty(t.giftName)) return t.giftName;
      const group = groupOfId(t.giftId);
      return group ? group.name : "Any gift";
    }
    case "like":
      return String(t.every === undefined || t.every === null ? 1 : t.every) + " likes";
    case "comment":
      return nonEmpty(t.contains) ? "“" + t.contains + "”" : "Comment";
    case "follow":
      return "Follow";
    case "share":
      return "Share";
    default:
      return "Event";
  }
}

export const triggerIcon = (type) => (TRIGGERS.find((t) => t.type === type) || { icon: "✦" }).icon;

// Puts `card` on the rule: its type and fields, the rule's own sound and art kept, the amount
// clamped to the card's range, the gift streak scale and the label rebuilt.
export function applyCard(rule, card, amount, side) {
  const old = actionOf(rule);
  const oldUi = uiOf(rule);
  const action = { type: card.type, ...structuredClone(card.fields || {}) };
  for (const key of KEPT_ACTION_MEMBERS) {
    if (old[key] !== undefined && old[key] !== null) action[key] = old[key];
  }
  action.ui = {
    card: card.card,
    side: [side, oldUi.side].find(isSide) ?? card.side,
    hidden: oldUi.hidden === undefined ? false : oldUi.hidden,
  };
  delete rule.scale;
  if (card.amount) {
    const { field, max, value } = card.amount;
    const wanted = typeof amount === "number" && Number.isFinite(amount) ? Math.round(amount) : value;
    const n = Math.max(1, Math.min(max, wanted));
    action[field] = n;
    if (isObject(rule.trigger) && rule.trigger.type === "gift") {
      // A streak of k gifts asks for k × n.
      rule.scale = [{ field, base: 0, perRepeat: n, min: n, max }];
    }
  }
  rule.action = action;
  rule.label = firstCharacters(triggerName(rule.trigger) + " → " + card.label, MAX_LABEL);
}

// A rule as the relay keeps it, made editable: every rule has a trigger and an action, and
// the card it shows as is remembered in the action.
export function editableRule(rule) {
  if (!isObject(rule.trigger)) rule.trigger = { type: "gift" };
  if (!isObject(rule.action)) rule.action = {};
  if (!isObject(rule.action.ui)) {
    const card = cardOf(rule);
    if (card) rule.action.ui = { card: card.card, side: card.side };
  }
  return rule;
}

export function randomId() {
  const digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  const bytes = crypto.getRandomValues(new Uint8Array(4));
  return "ax-" + Date.now().toString(36) + "-" + Array.from(bytes, (b) => digits[b % 36]).join("");
}

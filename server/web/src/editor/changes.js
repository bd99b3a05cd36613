// Changes to the rules: triggers, new rules, saving, uploads.

import { $, firstCharacters, nonEmpty } from "../dom.js";
import { playRuleSound } from "../hooks.js";
import { errorText, failureText, request } from "../request.js";
import { cardLibrary } from "./card-library.js";
import { DEFAULT_LIKES, MAX_COMMENT, MAX_LIKES } from "./limits.js";
import { redrawAfterPress } from "./presses.js";
import { bindingsPath, editor } from "./record.js";
import { redraw } from "./redraw.js";
import { actionOf, amountOf, applyCard, cardOf, randomId } from "./rules.js";
import { markDirty, renderButtons, writeSaveState } from "./save-state.js";
import { uploadFile } from "./uploads.js";

// After a trigger change: the card again with its amount, for the label and the streak scale.
export function touch(rule = editor.selected) {
  if (!rule) return;
  const card = cardOf(rule);
  if (card) applyCard(rule, card, amountOf(rule, card));
  markDirty();
  redrawAfterPress(redraw);
}

// Likes come in whole numbers: a fraction can never be matched, and the relay would drop it.
const wholeLikes = (value) => Math.min(MAX_LIKES, Math.max(1, Math.round(value)));

export function readLikes(text, fallback) {
  const value = Number(text);
  if (text.trim() === "" || !Number.isFinite(value)) return fallback;
  return wholeLikes(value);
}

export function readComment() {
  return firstCharacters($("ax-comment").value.trim(), MAX_COMMENT);
}

export function chooseTrigger(type) {
  const rule = editor.selected;
  if (!rule) return;
  if (type === "gift") {
    if (rule.trigger.type !== "gift") rule.trigger = { type: "gift" };
  } else if (type === "like") {
    const text = $("ax-likes").value;
    const value = Number(text);
    const every = text.trim() === "" || !Number.isFinite(value) || value === 0 ? DEFAULT_LIKES : wholeLikes(value);
    rule.trigger = { type: "like", every };
  } else if (type === "comment") {
    const contains = readComment();
    rule.trigger = contains ? { type: "comment", contains } : { type: "comment" };
  } else {
    rule.trigger = { type };
  }
  touch(rule);
}

export function newRule() {
  if (!editor.loaded) return;
  const card = cardLibrary(editor.game).cards[0];
  const rule = { id: randomId(), enabled: true, label: "", trigger: { type: "gift" }, action: {}, cooldownMs: 0 };
  if (card) applyCard(rule, card, card.amount ? card.amount.value : undefined);
  editor.rules.push(rule);
  editor.selected = rule;
  markDirty();
  redraw();
  $("ax-editor").scrollIntoView({ behavior: "smooth", block: "nearest" });
}

const hasGift = (trigger) => nonEmpty(trigger.giftName) || (trigger.giftId !== undefined && trigger.giftId !== null && trigger.giftId !== "");

export async function save() {
  if (!editor.loaded || editor.saving) return;
  const opened = editor.opened;
  editor.saving = true;
  renderButtons();
  writeSaveState("Saving…");
  const missing = editor.rules.find((rule) => rule.trigger.type === "gift" && !hasGift(rule.trigger));
  if (missing) {
    editor.saving = false;
    editor.selected = missing;
    redraw();
    writeSaveState("Pick a gift for every gift action first.");
    return;
  }
  const changes = editor.changes;
  const count = editor.rules.length;
  let reply;
  try {
    reply = await request("PUT", bindingsPath(editor.game), { bindings: editor.rules });
  } catch {
    reply = { status: 0, data: {} };
  }
  editor.saving = false;
  if (opened === editor.opened) {
    if (reply.status === 200) {
      if (editor.changes === changes) editor.dirty = false;
      writeSaveState("Saved " + count + " action" + (count === 1 ? "" : "s") + " ✓");
    } else {
      writeSaveState(errorText(reply.data, "Save failed."));
    }
  }
  renderButtons();
}

// An upload for the rule selected when the file was chosen; its failure text goes to the
// save-state line.
export async function upload(input, address, limit, apply) {
  const file = input.files && input.files[0];
  input.value = "";
  const rule = editor.selected;
  if (!file || !rule) return;
  let id;
  try {
    id = await uploadFile(address, file, limit);
  } catch (failure) {
    writeSaveState(failureText(failure));
    return;
  }
  if (!editor.rules.includes(rule)) return;
  apply(rule.action, id);
  markDirty();
}

export function playChosen(rule, sound) {
  const action = actionOf(rule);
  playRuleSound(sound, Number($("ax-volume").value), action.soundAsset || "");
}

// Runs `change` on the selected rule, if there is one.
export const onRule = (change) => () => {
  if (editor.selected) change(editor.selected);
};

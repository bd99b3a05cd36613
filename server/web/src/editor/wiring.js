// The editor's controls and the shell's events it follows.

import { $, animateOnlyInView, button, isObject, make, nonEmpty } from "../dom.js";
import { sendToShell } from "../hooks.js";
import { clearCardPictures } from "./card-pictures.js";
import { chooseTrigger, newRule, onRule, playChosen, readComment, readLikes, save, touch, upload } from "./changes.js";
import { drawAll, drawRuleList, renderCards, renderEditor } from "./drawing.js";
import { markVisited, openGame, renderGameTabs } from "./game-tabs.js";
import { regroup, usableGift } from "./gift-groups.js";
import { goLive, renderCallout, renderGiftPicker } from "./gift-picker.js";
import { loadGifts } from "./gifts.js";
import { ICON_LIMIT, SOUND_LIMIT } from "./limits.js";
import { paintPreview } from "./overlay.js";
import { editor } from "./record.js";
import { actionOf, amountOf, applyCard, cardOf, TRIGGERS } from "./rules.js";
import { redraw, setRedraw } from "./redraw.js";
import { markDirty } from "./save-state.js";

const GIFT_TABS = [
  ["all", "All"],
  ["cheap", "1–99"],
  ["mid", "100–999"],
  ["big", "1000+"],
  ["live", "Seen live"],
];

export function wire() {
  setRedraw(drawAll);
  animateOnlyInView($("ax-save"));
  for (const trigger of TRIGGERS) {
    const choice = button("ax-trigger");
    choice.dataset.trigger = trigger.type;
    choice.append(make("span", "ax-trigger-icon", trigger.icon), make("span", "", trigger.label));
    choice.addEventListener("click", () => chooseTrigger(trigger.type));
    $("ax-triggers").append(choice);
  }
  for (const [id, label] of GIFT_TABS) {
    const tab = button("ax-tab", label);
    tab.setAttribute("role", "tab");
    tab.dataset.tab = id;
    tab.addEventListener("click", () => {
      editor.giftTab = id;
      renderGiftPicker();
    });
    $("ax-gift-tabs").append(tab);
  }
  $("ax-new").addEventListener("click", newRule);
  $("ax-save").addEventListener("click", save);
  $("ax-likes").addEventListener(
    "change",
    onRule((rule) => {
      if (rule.trigger.type !== "like") return;
      rule.trigger.every = readLikes($("ax-likes").value, 1);
      touch(rule);
    }),
  );
  $("ax-comment").addEventListener(
    "change",
    onRule((rule) => {
      if (rule.trigger.type !== "comment") return;
      const contains = readComment();
      if (contains) rule.trigger.contains = contains;
      else delete rule.trigger.contains;
      touch(rule);
    }),
  );
  $("ax-gift-search").addEventListener("input", renderGiftPicker);
  $("ax-go-live").addEventListener("click", goLive);
  $("ax-live-handle").addEventListener("keydown", (event) => {
    if (event.key === "Enter") goLive();
  });
  $("ax-action-head").addEventListener("click", () => $("ax-card-search").focus());
  $("ax-card-search").addEventListener(
    "input",
    onRule((rule) => renderCards(rule, cardOf(rule))),
  );
  for (const side of ["troll", "help"]) {
    $("ax-side-" + side).addEventListener(
      "click",
      onRule((rule) => {
        if (!isObject(rule.action.ui)) rule.action.ui = {};
        rule.action.ui.side = side;
        markDirty();
        redraw();
      }),
    );
  }
  $("ax-amount").addEventListener(
    "input",
    onRule((rule) => {
      const card = cardOf(rule);
      if (!card || !card.amount) return;
      const text = $("ax-amount").value;
      const typed = Number(text);
      // An empty field, text or 0 means the card's own amount.
      applyCard(rule, card, text.trim() !== "" && Number.isFinite(typed) && typed !== 0 ? typed : undefined);
      markDirty();
      drawRuleList();
      paintPreview();
    }),
  );
  $("ax-amount").addEventListener(
    "change",
    onRule((rule) => {
      $("ax-amount").value = String(amountOf(rule, cardOf(rule)));
    }),
  );
  $("ax-sound").addEventListener(
    "change",
    onRule((rule) => {
      rule.action.sound = $("ax-sound").value;
      markDirty();
      playChosen(rule, rule.action.sound);
    }),
  );
  $("ax-volume").addEventListener(
    "change",
    onRule((rule) => {
      rule.action.soundVolume = Number($("ax-volume").value);
      markDirty();
    }),
  );
  $("ax-sound-play").addEventListener(
    "click",
    onRule((rule) => playChosen(rule, $("ax-sound").value)),
  );
  $("ax-sound-file").addEventListener("change", (event) =>
    upload(event.target, "/api/sounds", SOUND_LIMIT, (action, id) => {
      action.soundAsset = id;
      action.sound = "custom";
      renderEditor();
    }),
  );
  $("ax-icon-file").addEventListener("change", (event) =>
    upload(event.target, "/api/icons", ICON_LIMIT, (action, id) => {
      action.overlayIcon = id;
      redraw();
    }),
  );
  $("ax-default-art").addEventListener(
    "click",
    onRule((rule) => {
      delete rule.action.overlayIcon;
      markDirty();
      redraw();
    }),
  );
  $("ax-show").addEventListener(
    "change",
    onRule((rule) => {
      if (!isObject(rule.action.ui)) rule.action.ui = {};
      rule.action.ui.hidden = !$("ax-show").checked;
      markDirty();
      redraw();
    }),
  );
  $("ax-active").addEventListener(
    "change",
    onRule((rule) => {
      rule.enabled = $("ax-active").checked;
      markDirty();
      redraw();
    }),
  );
  $("ax-delete").addEventListener(
    "click",
    onRule((rule) => {
      editor.rules = editor.rules.filter((other) => other !== rule);
      editor.selected = editor.rules[0] || null;
      markDirty();
      redraw();
    }),
  );
  // The program answers an accepted test action with `action`, whose sound the shell plays.
  $("ax-try").addEventListener(
    "click",
    onRule((rule) => {
      const action = structuredClone(actionOf(rule));
      delete action.ui;
      sendToShell({ type: "test-action", action });
    }),
  );

  window.addEventListener("vantorelle:catalog", () => renderGameTabs());
  window.addEventListener("vantorelle:creative", () => {
    markVisited();
    loadGifts();
    renderGameTabs();
  });
  // The link coming back reads the open game again, unless the streamer has unsaved changes:
  // those stay as they are, and nothing asks to discard them, since no game was switched.
  window.addEventListener("vantorelle:online", () => {
    clearCardPictures();
    if (!editor.game) return;
    if (editor.dirty) redraw();
    else openGame(editor.game);
  });
  window.addEventListener("vantorelle:livegift", (event) => {
    const gift = event.detail;
    if (!usableGift(gift)) return;
    const known = editor.gifts.some((listed) => listed.id === gift.id);
    // A gift already listed and seen live changes no group: a stream sends the same gifts
    // again and again, and each would redraw the gift grid for nothing.
    if (known && editor.seenLive.has(gift.id)) return;
    editor.seenLive.add(gift.id);
    if (!known) {
      editor.gifts.push({ id: gift.id, name: gift.name, coins: gift.coins, image: gift.image });
    }
    regroup();
    renderGiftPicker();
  });
  window.addEventListener("vantorelle:gifts-updated", () => {
    editor.giftsLoaded = false;
    editor.liveStatus = "";
    loadGifts(true);
  });
  window.addEventListener("vantorelle:source", (event) => {
    if (!editor.needsLive) return;
    const message = isObject(event.detail) ? event.detail : {};
    if (message.connected === true) editor.liveStatus = "Connected to your LIVE. Loading your gifts…";
    else if (nonEmpty(message.detail)) editor.liveStatus = "Not connected: " + message.detail;
    renderCallout();
  });
}

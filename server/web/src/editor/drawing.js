// Drawing the rule list and the selected rule's editor.

import { $, button, isObject, make, mark, nonEmpty, show } from "../dom.js";
import { cardLibrary } from "./card-library.js";
import { cardPicture } from "./card-pictures.js";
import { giftGroupPicture } from "./gift-groups.js";
import { giftImage, renderGiftPicker } from "./gift-picker.js";
import { DEFAULT_LIKES, DEFAULT_VOLUME } from "./limits.js";
import { paintPreview } from "./overlay.js";
import { editor } from "./record.js";
import { actionOf, amountOf, applyCard, cardOf, sideOf, triggerIcon, triggerName, uiOf } from "./rules.js";
import { markDirty, renderButtons } from "./save-state.js";
import { SOUNDS } from "./sounds.js";

// Draws the whole editor again; the other modules reach it through the redraw hook.
export function drawAll() {
  renderButtons();
  drawRuleList();
  renderEditor();
  paintPreview();
}

// A card picture; it appears once painted, and stays empty for a rule without a card.
function cardImage(card, rule, className) {
  const image = make("img", className);
  image.alt = "";
  image.classList.add("empty");
  cardPicture(editor.game, card, rule).then((address) => {
    if (!address) return;
    image.src = address;
    image.classList.remove("empty");
  });
  return image;
}

export function drawRuleList() {
  show($("ax-empty"), editor.loaded && editor.rules.length === 0);
  $("ax-rule-list").replaceChildren(
    ...editor.rules.map((rule) => {
      const card = cardOf(rule);
      const item = button("ax-rule side-" + sideOf(rule, card));
      item.classList.toggle("selected", rule === editor.selected);
      item.classList.toggle("off", !rule.enabled);
      item.setAttribute("aria-pressed", String(rule === editor.selected));
      const trigger = make("span", "ax-rule-trigger");
      const type = isObject(rule.trigger) ? rule.trigger.type : undefined;
      trigger.append(giftImage(giftGroupPicture(rule), triggerIcon(type)));
      const words = make("span", "ax-rule-text");
      words.append(
        make("strong", "", card ? card.label : String(actionOf(rule).type ?? "")),
        make("small", "muted", triggerName(rule.trigger) + " · x" + amountOf(rule, card)),
      );
      item.append(trigger, cardImage(card, rule, "ax-rule-picture"), words);
      item.addEventListener("click", () => {
        editor.selected = rule;
        editor.cardTab = "All";
        drawAll();
      });
      return item;
    }),
  );
}

export function renderEditor() {
  const rule = editor.selected;
  show($("ax-editor"), Boolean(rule));
  if (!rule) return;
  const trigger = rule.trigger;
  const card = cardOf(rule);
  for (const choice of $("ax-triggers").children) mark(choice, choice.dataset.trigger === trigger.type);
  show($("ax-gift-box"), trigger.type === "gift");
  show($("ax-likes-box"), trigger.type === "like");
  show($("ax-comment-box"), trigger.type === "comment");
  $("ax-likes").value = String(trigger.every === undefined || trigger.every === null ? DEFAULT_LIKES : trigger.every);
  $("ax-comment").value = nonEmpty(trigger.contains) ? trigger.contains : "";
  renderGiftPicker();
  renderAction(rule, card);
  renderSound(rule);
}

let headPicture = 0;

function renderAction(rule, card) {
  const picture = $("ax-action-picture");
  const token = ++headPicture;
  picture.classList.add("empty");
  picture.removeAttribute("src");
  cardPicture(editor.game, card, rule).then((address) => {
    if (token !== headPicture || !address) return;
    picture.src = address;
    picture.classList.remove("empty");
  });
  $("ax-action-label").textContent = card ? card.label : "Choose an action";
  $("ax-action-desc").textContent = card && nonEmpty(card.desc) ? card.desc : "";
  $("ax-card-tabs").replaceChildren(
    ...cardLibrary(editor.game).tabs.map((name) => {
      const tab = button("ax-tab", name);
      tab.setAttribute("role", "tab");
      mark(tab, name === editor.cardTab);
      tab.addEventListener("click", () => {
        editor.cardTab = name;
        renderAction(editor.selected, cardOf(editor.selected));
      });
      return tab;
    }),
  );
  renderCards(rule, card);
  const side = sideOf(rule, card);
  mark($("ax-side-troll"), side === "troll");
  mark($("ax-side-help"), side === "help");
  const amount = card && card.amount;
  show($("ax-amount-box"), Boolean(amount));
  if (amount) {
    $("ax-amount").max = String(amount.max);
    $("ax-amount").value = String(amountOf(rule, card));
    $("ax-amount-title").textContent = amount.field === "meters" ? "How far" : "How many";
    $("ax-amount-unit").textContent = amount.unit || "";
    const combo = rule.trigger.type === "gift" ? "A gift combo multiplies it. " : "";
    $("ax-amount-hint").textContent = combo + "Maximum " + amount.max + ".";
  }
}

export function renderCards(rule, current) {
  const query = $("ax-card-search").value.toLocaleLowerCase();
  const cards = cardLibrary(editor.game).cards.filter(
    (card) => (editor.cardTab === "All" || card.tab === editor.cardTab) && card.label.toLocaleLowerCase().includes(query),
  );
  const grid = $("ax-card-grid");
  if (cards.length === 0) {
    grid.replaceChildren(make("p", "ax-note", "No actions match."));
    return;
  }
  grid.replaceChildren(
    ...cards.map((card) => {
      const tile = button("ax-card-tile card-" + card.side);
      mark(tile, Boolean(current) && current.card === card.card);
      tile.title = card.desc || "";
      tile.append(cardImage(card, null, "ax-card-picture"));
      if (card.amount) tile.append(make("span", "ax-card-amount", String(card.amount.value)));
      tile.append(make("span", "ax-card-label", card.label));
      tile.addEventListener("click", () => {
        applyCard(rule, card, card.amount ? card.amount.value : undefined, card.side);
        markDirty();
        drawAll();
      });
      return tile;
    }),
  );
}

let customSoundListed = false;

function renderSound(rule) {
  const action = actionOf(rule);
  const select = $("ax-sound");
  if (select.options.length === 0) {
    for (const sound of SOUNDS) {
      if (sound.id !== "custom") select.append(new Option(sound.label, sound.id));
    }
  }
  if (action.sound === "custom" && !customSoundListed) {
    const custom = SOUNDS.find((sound) => sound.id === "custom");
    select.append(new Option(custom ? custom.label : "Custom clip", "custom"));
    customSoundListed = true;
  }
  select.value = nonEmpty(action.sound) ? action.sound : "none";
  const volume = typeof action.soundVolume === "number" && Number.isFinite(action.soundVolume) ? action.soundVolume : DEFAULT_VOLUME;
  $("ax-volume").value = String(volume);
  $("ax-show").checked = !uiOf(rule).hidden;
  $("ax-active").checked = Boolean(rule.enabled);
  show($("ax-default-art"), nonEmpty(action.overlayIcon));
}

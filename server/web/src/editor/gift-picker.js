// The gift picker and the go-live callout.

import { $, button, make, mark, nonEmpty, show } from "../dom.js";
import { goLiveInShell, shellState } from "../hooks.js";
import { touch } from "./changes.js";
import { coinLabel, groupOfTrigger, inGiftTab, seenLive } from "./gift-groups.js";
import { MAX_GIFT_TILES } from "./limits.js";
import { editor } from "./record.js";

export function renderGiftPicker() {
  const rule = editor.selected;
  if (!rule || rule.trigger.type !== "gift") return;
  const trigger = rule.trigger;
  const caption = $("ax-gift-caption");
  const grid = $("ax-gift-grid");
  show($("ax-gift-tools"), !editor.needsLive);
  show($("ax-callout"), editor.needsLive);
  if (editor.needsLive) {
    grid.replaceChildren();
    caption.textContent = nonEmpty(trigger.giftName) ? trigger.giftName : "Not loaded yet";
    renderCallout();
    return;
  }
  for (const tab of $("ax-gift-tabs").children) mark(tab, tab.dataset.tab === editor.giftTab);
  const current = groupOfTrigger(trigger);
  const query = $("ax-gift-search").value.trim().toLocaleLowerCase();
  const number = query === "" ? NaN : Number(query);
  // The chosen gift first, then those seen live, then those with a picture.
  const rank = (group) => {
    if (group === current) return 0;
    if (seenLive(group)) return 1;
    return group.image ? 2 : 3;
  };
  const groups = [...editor.giftGroups.values()]
    .filter((group) => inGiftTab(group, editor.giftTab) && (group.key.includes(query) || group.ids.includes(number)))
    .sort((a, b) => rank(a) - rank(b))
    .slice(0, MAX_GIFT_TILES);
  const tiles = groups.map((group) => giftTile(rule, group, group === current));
  if (editor.giftsFailed && !editor.giftsLoaded) {
    grid.replaceChildren(make("p", "ax-note", "The gift list is unavailable right now."), ...tiles);
  } else if (tiles.length === 0) {
    grid.replaceChildren(make("p", "ax-note", editor.giftsLoaded ? "No gifts match." : "Loading gifts…"));
  } else {
    grid.replaceChildren(...tiles);
  }
  if (current) caption.textContent = current.name + " · " + coinLabel(current) + " coins";
  else if (nonEmpty(trigger.giftName)) caption.textContent = trigger.giftName;
  else if (editor.giftRoom) caption.textContent = "Gifts from @" + editor.giftRoom;
  else caption.textContent = "None selected";
}

export function giftImage(address, fallback) {
  if (!address) return make("span", "ax-gift-fallback", fallback);
  const image = make("img", "ax-gift-picture");
  image.alt = "";
  image.loading = "lazy";
  image.decoding = "async";
  image.addEventListener("error", () => image.replaceWith(make("span", "ax-gift-fallback", fallback)));
  image.src = address;
  return image;
}

function giftTile(rule, group, chosen) {
  const tile = button("ax-gift-tile");
  mark(tile, chosen);
  const coins = coinLabel(group);
  const versions = group.ids.length > 1 ? " · " + group.ids.length + " versions, all count" : "";
  tile.title = group.name + " · " + coins + " coins" + versions;
  tile.append(giftImage(group.image, "🎁"), make("span", "ax-coins", coins), make("span", "ax-gift-name", group.name));
  tile.addEventListener("click", () => {
    rule.trigger = { type: "gift", giftName: group.name };
    touch(rule);
  });
  return tile;
}

export function renderCallout() {
  const input = $("ax-live-handle");
  const handle = shellState().liveHandle;
  if (nonEmpty(handle) && document.activeElement !== input) input.value = "@" + handle;
  $("ax-live-status").textContent = editor.liveStatus || "Start your LIVE on TikTok first, then press Go live now.";
}

// Goes live through the shell, which keeps the handle; the callout says what became of it.
export function goLive() {
  const result = goLiveInShell($("ax-live-handle").value);
  if (result.error) editor.liveStatus = result.error;
  else if (result.sent) editor.liveStatus = "Connecting to @" + result.handle + "… keep your LIVE running.";
  renderCallout();
}

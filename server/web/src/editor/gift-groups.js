// Gifts grouped by name, as the gift picker shows them.

import { isObject, nonEmpty } from "../dom.js";
import { LOCAL_GIFT_PICTURE } from "./limits.js";
import { editor } from "./record.js";

const nameKey = (name) => name.trim().toLocaleLowerCase();

// The address the page loads a gift's picture from: a content-folder picture as it is, a CDN
// picture through the local host's proxy, anything else none.
function giftPictureAddress(image) {
  if (typeof image !== "string") return "";
  if (LOCAL_GIFT_PICTURE.test(image)) return image;
  if (image.length > 2048) return "";
  let url;
  try {
    url = new URL(image);
  } catch {
    return "";
  }
  // The CDN's domain is the local host's setting, and its proxy refuses every other host,
  // so the page need not know it: any https address goes through the proxy.
  if (url.protocol !== "https:") return "";
  return "/api/gifts/image?url=" + encodeURIComponent(image);
}

export const usableGift = (gift) =>
  isObject(gift) && Number.isSafeInteger(gift.id) && gift.id > 0 && nonEmpty(gift.name);

// TikTok releases one gift under several ids; rules name the gift, so the picker shows one
// group per name, cheapest first: its ids, its price range and one picture, a gift seen live
// first, else the newest id's.
export function groupGifts(gifts, seenLive) {
  const groups = new Map();
  for (const gift of gifts) {
    const key = nameKey(gift.name);
    let group = groups.get(key);
    if (!group) {
      group = { key, name: gift.name, ids: [], coinsMin: Infinity, coinsMax: -Infinity, image: "", imageLive: false, newest: 0 };
      groups.set(key, group);
    }
    if (!group.ids.includes(gift.id)) group.ids.push(gift.id);
    if (typeof gift.coins === "number" && Number.isFinite(gift.coins)) {
      group.coinsMin = Math.min(group.coinsMin, gift.coins);
      group.coinsMax = Math.max(group.coinsMax, gift.coins);
    }
    const address = giftPictureAddress(gift.image);
    const live = seenLive.has(gift.id);
    if (address && (live || (!group.imageLive && gift.id > group.newest))) {
      group.image = address;
      group.imageLive = live;
      group.newest = gift.id;
    }
  }
  const byPrice = (a, b) => {
    if (a.coinsMin !== b.coinsMin) return a.coinsMin < b.coinsMin ? -1 : 1;
    return a.name.localeCompare(b.name);
  };
  return new Map([...groups.values()].sort(byPrice).map((group) => [group.key, group]));
}

export function regroup() {
  editor.giftGroups = groupGifts(editor.gifts, editor.seenLive);
}

export function groupOfId(id) {
  if (id === undefined || id === null || id === "") return null;
  const wanted = Number(id);
  for (const group of editor.giftGroups.values()) if (group.ids.includes(wanted)) return group;
  return null;
}

export function groupOfTrigger(trigger) {
  if (!isObject(trigger) || trigger.type !== "gift") return null;
  if (nonEmpty(trigger.giftName)) return editor.giftGroups.get(nameKey(trigger.giftName)) || null;
  return groupOfId(trigger.giftId);
}

export const seenLive = (group) => group.ids.some((id) => editor.seenLive.has(id));

export function coinLabel(group) {
  if (!Number.isFinite(group.coinsMin)) return "?";
  if (group.coinsMin === group.coinsMax) return String(group.coinsMin);
  return group.coinsMin + "–" + group.coinsMax;
}

export function inGiftTab(group, tab) {
  const min = group.coinsMin;
  switch (tab) {
    case "cheap":
      return min < 100;
    case "mid":
      return min >= 100 && min <= 999;
    case "big":
      return !(min < 1000);
    case "live":
      return seenLive(group);
    default:
      return true;
  }
}

// The picture of a rule's gift, or "" for none.
export function giftGroupPicture(rule) {
  const group = rule ? groupOfTrigger(rule.trigger) : null;
  return group ? group.image : "";
}

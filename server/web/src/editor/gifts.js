// Loading the gift list.

import { nonEmpty } from "../dom.js";
import { shellState } from "../hooks.js";
import { request } from "../request.js";
import { groupOfId, regroup, usableGift } from "./gift-groups.js";
import { renderGiftPicker } from "./gift-picker.js";
import { bindingsPath, editor } from "./record.js";
import { redraw } from "./redraw.js";

// Rules made before gifts were matched by name carry a gift id: name them after their group.
export function migrateGiftIds() {
  if (!editor.loaded) return;
  let changed = false;
  for (const rule of editor.rules) {
    const trigger = rule.trigger;
    if (trigger.type !== "gift" || trigger.giftId === undefined || trigger.giftId === null) continue;
    const group = groupOfId(trigger.giftId);
    const fromGroup = group ? group.name : "";
    const name = nonEmpty(trigger.giftName) ? trigger.giftName : fromGroup;
    if (!name) continue;
    rule.trigger = { type: "gift", giftName: name };
    changed = true;
  }
  // Until the next save the relay keeps matching the old rules by id, so a failure only waits.
  if (changed && !editor.dirty) request("PUT", bindingsPath(editor.game), { bindings: editor.rules }).catch(() => {});
}

let giftSeq = 0;
let giftsLoading = false;

export async function loadGifts(fresh = false) {
  if (editor.giftsLoaded || !nonEmpty(shellState().account)) return;
  if (giftsLoading && !fresh) return;
  const seq = ++giftSeq;
  giftsLoading = true;
  let reply;
  try {
    reply = await request("GET", "/api/gifts");
  } catch {
    reply = null;
  }
  if (seq !== giftSeq) return;
  giftsLoading = false;
  if (!reply || reply.status !== 200) {
    editor.giftsFailed = true;
    renderGiftPicker();
    return;
  }
  const data = reply.data;
  editor.needsLive = data.source !== "room";
  editor.giftRoom = nonEmpty(data.room) ? data.room : "";
  editor.gifts = (Array.isArray(data.gifts) ? data.gifts : [])
    .filter(usableGift)
    .map((gift) => ({ id: gift.id, name: gift.name, coins: gift.coins, image: gift.image }));
  editor.giftsFailed = false;
  regroup();
  editor.giftsLoaded = true;
  migrateGiftIds();
  redraw();
}

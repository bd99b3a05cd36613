// The dashboard: counters, the live feed and the live-source controls.

import { $, asObject, raise, text } from "../dom.js";
import { playActionSound } from "../hooks.js";
import { notice } from "./notice.js";
import { send } from "./socket.js";
import { state } from "./state.js";

const FEED_LIMIT = 80;

// A busy stream sends tens of events a second: each one changes the state at once, and what
// came within one frame is drawn once, in place (new rows on top, the oldest gone, a counter's
// text), so that an event costs the page no more than what it changes on screen.
let undrawn = [];
let drawing = 0;
const shownTexts = new Map();
// Each entry keeps the shade it was given: a new row changes the look of no other row.
let shadeNext = true;

// One formatter each, made once: a Date's toLocaleTimeString() and a number's toLocaleString()
// make a new one on every call, whose memory the engine gives back only at its next collection,
// which a page that allocates little hardly reaches. The options are those the two calls use.
const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" });
const numberFormat = new Intl.NumberFormat();

let lists = null;
const feedLists = () => (lists ??= [...document.querySelectorAll("[data-feed]")]);

const rowText = (entry) => entry.time + "  " + entry.line;

function feedRow(entry) {
  const row = document.createElement("li");
  if (entry.shaded) row.className = "shaded";
  row.textContent = rowText(entry);
  return row;
}

// The counters' texts that differ from those shown.
function changedCounters() {
  const texts = [
    ["events-count", String(state.events)],
    ["actions-count", String(state.actions)],
    ["diamonds-count", numberFormat.format(state.diamonds)],
  ];
  return texts.filter(([id, value]) => shownTexts.get(id) !== value);
}

// A full feed's oldest row comes back on top with the new entry's text: a busy stream then makes
// no rows for the engine to collect, only their texts. The text is a new node, not the old one
// changed: in the window's engine a text node's change keeps the display's refresh signal coming
// to the page for as long as changes come, at the display's rate, where a new node does not.
function drawRow(list, entry) {
  const oldest = list.childElementCount >= FEED_LIMIT ? list.lastElementChild : null;
  if (!oldest) {
    list.prepend(feedRow(entry));
    return;
  }
  oldest.className = entry.shaded ? "shaded" : "";
  oldest.textContent = rowText(entry);
  list.prepend(oldest);
}

function drawRows() {
  const entries = undrawn;
  undrawn = [];
  for (const list of feedLists()) {
    const first = list.firstElementChild;
    if (first && first.classList.contains("feed-empty")) first.remove();
    // Oldest first, so that the newest ends on top.
    for (let i = entries.length - 1; i >= 0; i -= 1) drawRow(list, entries[i]);
  }
}

function drawCounters(counters) {
  for (const [id, value] of counters) {
    shownTexts.set(id, value);
    $(id).textContent = value;
  }
}

const inSight = (element) => !element.closest(".hidden");
const countersInSight = () => inSight($("events-count"));

// The rows and the counters are drawn in frames of their own: in the window's engine, drawing in
// software, a frame that changes both repaints the whole column between them, while each alone
// repaints only its own boxes. New rows come first; while both keep coming, they take turns.
// Counters out of sight cost nothing on screen and go with the rows.
let rowsDrawnLast = false;

function drawFrame() {
  drawing = 0;
  const counters = changedCounters();
  const apart = countersInSight();
  const drawsRows = undrawn.length > 0 && (counters.length === 0 || !rowsDrawnLast || !apart);
  if (drawsRows) drawRows();
  const countersLeft = drawsRows && apart && counters.length > 0;
  if (!countersLeft) drawCounters(counters);
  // Nothing changes the state within a frame: what waits now is what this frame left.
  const waiting = countersLeft || undrawn.length > 0;
  // A page at rest starts its next event with the rows.
  rowsDrawnLast = drawsRows && waiting;
  if (waiting) drawSoon();
}

// What comes is drawn by a timer of one frame's length, not by an animation frame: in the window's
// engine an animation frame asked for starts the display's refresh signal, which then comes to the
// page at the display's rate until no frame has been asked for over several, so that at a few
// events a second it never stops and costs the window more than the events themselves. A timer
// costs only the frames it draws, and what comes within it is still drawn once.
const FRAME_MS = 16;

// A view that shows neither a feed nor the counters, and a page out of sight (the window hidden or
// minimised), draw nothing: what came meanwhile is drawn when they show again (drawWaiting).
function drawSoon() {
  if (drawing || document.hidden) return;
  if (countersInSight() || feedLists().some(inSight)) drawing = setTimeout(drawFrame, FRAME_MS);
}

// A view with the feeds or the counters, or the page coming back into sight, shows all that came
// while they were out of sight, drawn within the frame that shows it.
export function drawWaiting() {
  if (document.hidden) return;
  clearTimeout(drawing);
  drawing = 0;
  rowsDrawnLast = false;
  if (undrawn.length > 0) drawRows();
  drawCounters(changedCounters());
}

// Draws both feeds whole from the state: at start and when the feed is cleared.
export function renderFeeds() {
  undrawn = [];
  for (const list of feedLists()) {
    const rows = state.feed.map(feedRow);
    if (rows.length === 0) {
      const empty = document.createElement("li");
      empty.className = "feed-empty";
      empty.textContent = list.dataset.empty || "";
      rows.push(empty);
    }
    list.replaceChildren(...rows);
  }
}

export function feed(line) {
  const entry = { time: timeFormat.format(Date.now()), line, shaded: shadeNext };
  shadeNext = !shadeNext;
  state.feed.unshift(entry);
  if (state.feed.length > FEED_LIMIT) state.feed.length = FEED_LIMIT;
  undrawn.unshift(entry);
  if (undrawn.length > FEED_LIMIT) undrawn.length = FEED_LIMIT;
  drawSoon();
}

function viewerName(user) {
  if (typeof user === "string") return user;
  const record = asObject(user);
  return text(record.nickname) || text(record.uniqueId) || "Viewer";
}

// Counts from the relay that are not finite numbers must never turn the counter into NaN.
export const finite = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

export function onLiveEvent(message) {
  const event = asObject(message.event);
  state.events += 1;
  const kind = text(event.kind);
  if (kind === "gift") {
    const diamonds = finite(event.diamondCount, 0);
    const repeat = finite(event.repeatCount, 1) || 1;
    state.diamonds += diamonds * repeat;
  }
  let line = viewerName(event.user) + " · " + (kind === "chat" ? "comment" : kind || "event");
  if (text(event.giftName)) line += " · " + event.giftName;
  if (text(event.comment)) line += " · " + event.comment;
  feed(line);
  if (kind === "gift" && Number.isSafeInteger(event.giftId) && event.giftId > 0 && text(event.giftName)) {
    const gift = asObject(asObject(event.raw).gift);
    raise("vantorelle:livegift", {
      id: event.giftId,
      name: event.giftName,
      coins: event.diamondCount,
      image: event.giftPictureUrl || gift.imageUrl,
    });
  }
}

export function onAction(message) {
  const action = asObject(message.action);
  state.actions += 1;
  feed("Action · " + (text(action.type) || "game command"));
  playActionSound(action.sound, action.soundVolume, action.soundAsset);
}

export function onSourceStatus(message) {
  const connected = message.connected === true;
  const kind = message.source === "mock" ? "Test mode" : "Live";
  state.source = connected ? kind : "Offline";
  $("source-count").textContent = state.source;
  const pill = $("source-pill");
  pill.textContent = state.source;
  pill.classList.toggle("live", state.source === "Live");
  pill.classList.toggle("test", state.source === "Test mode");
  pill.classList.toggle("offline", state.source === "Offline");
  notice(text(message.detail) || state.source);
}

export function onControlError(message) {
  const error = text(message.error) || "The command could not be completed.";
  notice(error);
  feed("Error: " + error);
}

const HANDLE = /^[A-Za-z0-9._]{2,24}$/;

// Connects the live source to a handle as the streamer typed it, with or without its @. The
// dashboard and the actions editor both go live through this, and say what became of it:
// { error } for a handle that cannot be one, else { handle, sent } (a socket that is still
// reconnecting says so on the notice line itself).
export function goLive(typed) {
  let handle = String(typed).trim();
  if (handle.startsWith("@")) handle = handle.slice(1);
  if (!HANDLE.test(handle)) return { error: "Enter a valid TikTok username." };
  state.liveHandle = handle;
  state.testMode = false;
  return { handle, sent: send({ type: "connect", username: handle }) };
}

export function startTestMode() {
  state.testMode = true;
  state.liveHandle = "";
  send({ type: "use-mock" });
}

export function disconnectSource() {
  state.testMode = false;
  state.liveHandle = "";
  send({ type: "disconnect" });
}

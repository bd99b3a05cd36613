// The overlay preview and its PNG export.

import { isObject } from "../dom.js";
import { cardOfRule, SIDE_COLOURS } from "./card-library.js";
import { cardPicture, loadImage } from "./card-pictures.js";
import { giftGroupPicture } from "./gift-groups.js";
import { editor } from "./record.js";

const OVERLAY_SLIDERS = Object.freeze({ "ax-size": 100, "ax-gift-size": 130, "ax-art-size": 100 });
const OVERLAY_SIZES = Object.freeze({ "1080x1920": [1080, 1920], "720x1280": [720, 1280], "1920x1080": [1920, 1080] });
const OVERLAY_FONTS = '"Segoe UI Black", "Arial Black", sans-serif';
const overlayControl = (id) => document.getElementById(id);

function overlaySizesKey() {
  return "vantorelle-overlay-sizes:" + editor.game;
}

function sliderPercent(id) {
  const value = Number(overlayControl(id)?.value);
  return Number.isFinite(value) ? value : OVERLAY_SLIDERS[id];
}

function storeOverlaySizes() {
  if (!editor.game) return;
  const values = {};
  for (const id of Object.keys(OVERLAY_SLIDERS)) values[id] = sliderPercent(id);
  try {
    localStorage.setItem(overlaySizesKey(), JSON.stringify(values));
  } catch {
    // A refused storage only loses the preference.
  }
}

export function loadOverlaySizes() {
  let stored = {};
  try {
    const parsed = editor.game ? JSON.parse(localStorage.getItem(overlaySizesKey()) || "{}") : {};
    if (isObject(parsed)) stored = parsed;
  } catch {
    stored = {};
  }
  for (const [id, fallback] of Object.entries(OVERLAY_SLIDERS)) {
    const slider = overlayControl(id);
    if (!slider) continue;
    const value = stored[id];
    slider.value = String(typeof value === "number" && Number.isFinite(value) ? value : fallback);
  }
}

function overlayStatus(text) {
  const line = overlayControl("ax-status");
  if (line) line.textContent = text;
}

// Where each shown rule's card goes on a canvas of the given size.
function overlayLayout(width, height, layout, sizePercent, sides) {
  const short = Math.min(width, height);
  const c = short * 0.13 * (sizePercent / 100);
  const ch = c * 1.2;
  const step = ch * 1.62;
  const pad = short * 0.05;
  const places = [];
  if (layout === "bottom") {
    // One row: troll cards first, then help cards, each in rule order.
    const ofSide = (wanted) => [...sides.keys()].filter((index) => (sides[index] === "troll") === (wanted === "troll"));
    const order = [...ofSide("troll"), ...ofSide("help")];
    const gap = c * 0.45;
    const rowWidth = order.length * c + Math.max(0, order.length - 1) * gap;
    const top = height - pad - ch - c * 0.5;
    order.forEach((index, i) => {
      places[index] = { x: (width - rowWidth) / 2 + i * (c + gap), y: top };
    });
  } else {
    const counts = { troll: 0, help: 0 };
    sides.forEach((side, index) => {
      const i = counts[side]++;
      places[index] = { x: side === "troll" ? pad : width - pad - c, y: pad + c * 0.35 + i * step };
    });
  }
  return { c, ch, places };
}

function shownOverlayRules() {
  const shown = [];
  for (const rule of Array.isArray(editor.rules) ? editor.rules : []) {
    if (!isObject(rule) || !rule.enabled) continue;
    const ui = isObject(rule.action) && isObject(rule.action.ui) ? rule.action.ui : {};
    if (ui.hidden) continue;
    const card = cardOfRule(editor.game, rule);
    if (!card) continue;
    const cardSide = card.side === "troll" ? "troll" : "help";
    const side = ui.side === "troll" || ui.side === "help" ? ui.side : cardSide;
    shown.push({ rule, card, side });
  }
  return shown;
}

function overlayAmount(card, rule) {
  if (!card.amount) return 1;
  const value = isObject(rule.action) ? rule.action[card.amount.field] : undefined;
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : card.amount.value;
}

const GIFT_BADGE_WORDS = Object.freeze({ like: "LIKES", comment: "CHAT", follow: "FOLLOW", share: "SHARE", gift: "GIFT" });

function roundedPath(ctx, x, y, w, h, r) {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.arcTo(x + w, y, x + w, y + h, radius);
  ctx.arcTo(x + w, y + h, x, y + h, radius);
  ctx.arcTo(x, y + h, x, y, radius);
  ctx.arcTo(x, y, x + w, y, radius);
  ctx.closePath();
}

function drawGiftBadge(ctx, item, c, x, y, giftPercent) {
  const g = (c * 0.46 * giftPercent) / 100;
  const colour = SIDE_COLOURS[item.side];
  ctx.save();
  ctx.translate(x + c * 0.02, y + c * 0.02);
  ctx.rotate(-0.18);
  if (item.gift) {
    ctx.shadowColor = "rgba(0, 0, 0, 0.6)";
    ctx.shadowBlur = c * 0.08;
    ctx.drawImage(item.gift, -g / 2, -g / 2, g, g);
  } else {
    const trigger = isObject(item.rule.trigger) ? item.rule.trigger.type : "";
    const word = Object.hasOwn(GIFT_BADGE_WORDS, trigger) ? GIFT_BADGE_WORDS[trigger] : "EVENT";
    ctx.font = "900 " + g * 0.26 + "px " + OVERLAY_FONTS;
    const w = ctx.measureText(word).width + g * 0.24;
    const h = g * 0.42;
    roundedPath(ctx, -w / 2, -h / 2, w, h, h / 2);
    ctx.fillStyle = colour;
    ctx.fill();
    ctx.strokeStyle = "#ffffff";
    ctx.lineWidth = Math.max(2, g * 0.05);
    ctx.stroke();
    ctx.fillStyle = "#ffffff";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText(word, 0, 0);
  }
  ctx.restore();
}

function drawOverlayCard(ctx, item, c, ch, place, giftPercent) {
  const { x, y } = place;
  const colour = SIDE_COLOURS[item.side];
  const radius = c * 0.14;
  const b = Math.max(2, c * 0.055);

  ctx.save();
  roundedPath(ctx, x, y, c, ch, radius);
  ctx.shadowColor = colour;
  ctx.shadowBlur = c * 0.28;
  ctx.fillStyle = "#0b0d14";
  ctx.fill();
  ctx.restore();

  ctx.save();
  roundedPath(ctx, x, y, c, ch, radius);
  ctx.clip();
  if (item.picture) ctx.drawImage(item.picture, x, y, c, ch);
  const sheen = ctx.createLinearGradient(0, y, 0, y + ch * 0.35);
  sheen.addColorStop(0, "rgba(255, 255, 255, 0.18)");
  sheen.addColorStop(1, "rgba(255, 255, 255, 0)");
  ctx.fillStyle = sheen;
  ctx.fillRect(x, y, c, ch);
  ctx.restore();

  ctx.save();
  roundedPath(ctx, x + b / 2, y + b / 2, c - b, ch - b, radius - b / 2);
  ctx.strokeStyle = colour;
  ctx.lineWidth = b;
  ctx.stroke();
  ctx.restore();

  drawGiftBadge(ctx, item, c, x, y, giftPercent);

  const top = y + ch + c * 0.06;
  const amount = "X" + overlayAmount(item.card, item.rule);
  ctx.save();
  ctx.font = "900 " + c * 0.34 + "px " + OVERLAY_FONTS;
  ctx.textAlign = "center";
  ctx.textBaseline = "top";
  ctx.lineJoin = "round";
  ctx.strokeStyle = "#1b0f00";
  ctx.lineWidth = c * 0.1;
  ctx.strokeText(amount, x + c / 2, top);
  const fill = ctx.createLinearGradient(0, top, 0, top + c * 0.4);
  fill.addColorStop(0, "#fff27a");
  fill.addColorStop(1, "#ffb800");
  ctx.fillStyle = fill;
  ctx.fillText(amount, x + c / 2, top);
  ctx.restore();
}

// Paints the overlay into `canvas`. Every picture is loaded first and the canvas is sized and
// cleared only once they are there, so it never shows half a frame; when `current()` says a
// newer paint has started meanwhile, nothing is drawn and the result is null.
async function paintOverlay(canvas, current) {
  const [width, height] = OVERLAY_SIZES[overlayControl("ax-res")?.value] || OVERLAY_SIZES["1080x1920"];
  const layout = overlayControl("ax-layout")?.value === "bottom" ? "bottom" : "columns";
  const giftPercent = sliderPercent("ax-gift-size");
  const shown = shownOverlayRules();
  const { c, ch, places } = overlayLayout(width, height, layout, sliderPercent("ax-size"), shown.map((item) => item.side));
  const gameId = editor.game;
  await Promise.all(
    shown.map(async (item) => {
      const isGift = isObject(item.rule.trigger) && item.rule.trigger.type === "gift";
      const giftAddress = isGift ? giftGroupPicture(item.rule) : "";
      const [picture, gift] = await Promise.all([
        cardPicture(gameId, item.card, item.rule).then(loadImage, () => null),
        loadImage(giftAddress),
      ]);
      item.picture = picture;
      item.gift = gift;
    }),
  );
  if (!current()) return null;
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, width, height);
  shown.forEach((item, index) => drawOverlayCard(ctx, item, c, ch, places[index], giftPercent));
  return { count: shown.length, width, height };
}

// The preview and the export count their paints apart, so a preview repaint never makes an
// export give up.
let previewPaints = 0;
let exportPaints = 0;

export function paintPreview() {
  const canvas = overlayControl("ax-canvas");
  if (!canvas) return Promise.resolve();
  const number = ++previewPaints;
  return paintOverlay(canvas, () => number === previewPaints).then(
    (painted) => {
      if (!painted) return;
      overlayStatus(
        painted.count === 0
          ? "Add actions to see them on the overlay."
          : painted.count + " card" + (painted.count === 1 ? "" : "s") + " · " + painted.width + " × " + painted.height,
      );
    },
    (failure) => console.warn("overlay preview:", failure),
  );
}

async function exportOverlay() {
  const number = ++exportPaints;
  try {
    const canvas = document.createElement("canvas");
    const painted = await paintOverlay(canvas, () => number === exportPaints);
    if (!painted) return;
    const blob = await new Promise((resolve) => {
      try {
        canvas.toBlob(resolve, "image/png");
      } catch {
        resolve(null);
      }
    });
    if (!blob) throw new Error("Export failed.");
    const address = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = address;
    link.download = "vantorelle-" + editor.game + "-overlay.png";
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 60000);
    overlayStatus("Transparent PNG ready. Add it to OBS/TikTok LIVE Studio as an image source.");
  } catch (failure) {
    overlayStatus((failure && failure.message) || "Export failed.");
  }
}

// `drawRuleList` draws the rule list again, which shows the card pictures too.
export function wireOverlay(drawRuleList) {
  for (const id of ["ax-layout", "ax-res"]) overlayControl(id)?.addEventListener("change", () => paintPreview());
  for (const id of Object.keys(OVERLAY_SLIDERS)) {
    overlayControl(id)?.addEventListener("input", () => {
      storeOverlaySizes();
      // The card pictures depend on the picture size.
      if (id === "ax-art-size") drawRuleList();
      paintPreview();
    });
  }
  overlayControl("ax-export")?.addEventListener("click", () => exportOverlay());
}

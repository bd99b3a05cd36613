// Card pictures: painted once per game, card and picture size.

import { isPlainObject } from "./card-library.js";

const CARD_PICTURE_WIDTH = 256;
const CARD_PICTURE_HEIGHT = 307;
const TUMBLO_SHEET = "/api/games/tumblo/art/images/character.png";
const TUMBLO_FRAME = { width: 125, height: 260 };

// Painted pictures by game, card and picture scale: each is a promise so that the rule list,
// the card grid and the overlay asking at once share one painting.
const cardPictures = new Map();

export function clearCardPictures() {
  cardPictures.clear();
}

function pictureScale() {
  const slider = document.getElementById("ax-art-size");
  const value = slider ? Number(slider.value) : NaN;
  return Number.isFinite(value) && value > 0 ? value / 100 : 1;
}

function symbolPath(ctx, points) {
  ctx.beginPath();
  points(ctx);
  ctx.closePath();
}

// Vector symbols, drawn in a 100-unit box around the origin.
const CARD_SYMBOLS = {
  heart(ctx) {
    symbolPath(ctx, (p) => {
      p.moveTo(0, 38);
      p.bezierCurveTo(-60, -2, -52, -58, -16, -46);
      p.bezierCurveTo(-6, -43, 0, -34, 0, -28);
      p.bezierCurveTo(0, -34, 6, -43, 16, -46);
      p.bezierCurveTo(52, -58, 60, -2, 0, 38);
    });
    fillSymbol(ctx, -50, 40, "#ff6b8a", "#e0183f");
    ctx.fillRect(-5, -18, 10, 34);
    ctx.fillRect(-17, -6, 34, 10);
  },
  shield(ctx) {
    symbolPath(ctx, (p) => {
      p.moveTo(0, -46);
      p.lineTo(38, -32);
      p.lineTo(34, 8);
      p.bezierCurveTo(30, 28, 14, 40, 0, 48);
      p.bezierCurveTo(-14, 40, -30, 28, -34, 8);
      p.lineTo(-38, -32);
    });
    fillSymbol(ctx, -46, 48, "#5fb4ff", "#1f5fd6");
    ctx.fillRect(-5, -22, 10, 40);
    ctx.fillRect(-19, -7, 38, 10);
  },
  sweep(ctx) {
    ctx.strokeStyle = "#ffffff";
    ctx.lineWidth = 12;
    ctx.beginPath();
    ctx.arc(0, 0, 40, 0, Math.PI * 2);
    ctx.stroke();
    ctx.strokeStyle = "#ffd24a";
    ctx.lineWidth = 14;
    ctx.beginPath();
    ctx.moveTo(-20, -20);
    ctx.lineTo(20, 20);
    ctx.moveTo(20, -20);
    ctx.lineTo(-20, 20);
    ctx.stroke();
  },
};

// Fills the current path with a vertical gradient, outlines it in white and leaves white as
// the fill for the plus drawn on top.
function fillSymbol(ctx, top, bottom, from, to) {
  const gradient = ctx.createLinearGradient(0, top, 0, bottom);
  gradient.addColorStop(0, from);
  gradient.addColorStop(1, to);
  ctx.fillStyle = gradient;
  ctx.fill();
  ctx.strokeStyle = "#ffffff";
  ctx.lineWidth = 5;
  ctx.stroke();
  ctx.fillStyle = "#ffffff";
}

function paintCardBackground(ctx, side) {
  const w = CARD_PICTURE_WIDTH;
  const h = CARD_PICTURE_HEIGHT;
  const gradient = ctx.createLinearGradient(0, 0, 0, h);
  const [top, bottom] = side === "troll" ? ["#4a1022", "#1d0610"] : ["#0f2c52", "#07131f"];
  gradient.addColorStop(0, top);
  gradient.addColorStop(1, bottom);
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, w, h);
  ctx.fillStyle = "rgba(255, 255, 255, 0.06)";
  for (let x = -h; x < w; x += 34) {
    ctx.beginPath();
    ctx.moveTo(x, 0);
    ctx.lineTo(x + h, h);
    ctx.lineTo(x + h + 12, h);
    ctx.lineTo(x + 12, 0);
    ctx.closePath();
    ctx.fill();
  }
}

// Draws the game's own picture for the card; false when the game has none for it or it did
// not load.
async function paintGamePicture(ctx, gameId, card, scale) {
  const w = CARD_PICTURE_WIDTH;
  const h = CARD_PICTURE_HEIGHT;
  if (gameId === "tumblo") {
    const sheet = await loadImage(TUMBLO_SHEET);
    if (!sheet) return false;
    const height = h * 0.78 * scale;
    const width = (height * TUMBLO_FRAME.width) / TUMBLO_FRAME.height;
    const top = h / 2 + h * 0.03 - height / 2;
    ctx.drawImage(sheet, 0, 0, TUMBLO_FRAME.width, TUMBLO_FRAME.height, (w - width) / 2, top, width, height);
    return true;
  }
  if (gameId === "qorva-stars" && typeof card.robot === "string" && card.robot !== "") {
    const robot = await loadImage("/api/games/qorva-stars/art/" + encodeURIComponent(card.robot) + ".png");
    if (!robot) return false;
    const size = w * 0.96 * scale;
    ctx.drawImage(robot, (w - size) / 2, (h - size) / 2, size, size);
    return true;
  }
  return false;
}

function paintCardSymbol(ctx, card, scale) {
  const w = CARD_PICTURE_WIDTH;
  const h = CARD_PICTURE_HEIGHT;
  ctx.save();
  ctx.shadowColor = "rgba(0, 0, 0, 0.55)";
  ctx.shadowBlur = 16;
  const symbol = Object.hasOwn(CARD_SYMBOLS, card.icon) ? CARD_SYMBOLS[card.icon] : null;
  if (symbol) {
    const size = w * 0.62 * scale;
    ctx.translate(w / 2, h / 2);
    ctx.scale(size / 100, size / 100);
    ctx.lineJoin = "round";
    ctx.lineCap = "round";
    symbol(ctx);
  } else {
    ctx.fillStyle = "#ffffff";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.font = 150 * scale + 'px "Segoe UI Emoji", "Segoe UI Symbol", sans-serif';
    ctx.fillText(card.glyph || "", w / 2, h / 2);
  }
  ctx.restore();
}

async function paintCardPicture(gameId, card, scale) {
  const canvas = document.createElement("canvas");
  canvas.width = CARD_PICTURE_WIDTH;
  canvas.height = CARD_PICTURE_HEIGHT;
  const ctx = canvas.getContext("2d");
  paintCardBackground(ctx, card.side);
  const drawn = await paintGamePicture(ctx, gameId, card, scale);
  if (!drawn) paintCardSymbol(ctx, card, scale);
  // A game picture that failed is tried again on the next use; the arena's symbol cards
  // are cheap and painted anew.
  const keep = drawn || (gameId !== "tumblo" && gameId !== "qorva-stars");
  return { address: canvas.toDataURL("image/png"), keep };
}

export function cardPicture(gameId, card, rule) {
  const action = isPlainObject(rule) && isPlainObject(rule.action) ? rule.action : {};
  if (typeof action.overlayIcon === "string" && action.overlayIcon !== "") {
    return Promise.resolve("/api/icons/" + encodeURIComponent(action.overlayIcon));
  }
  if (!card) return Promise.resolve("");
  const scale = pictureScale();
  const key = JSON.stringify([gameId, card.card, scale]);
  const known = cardPictures.get(key);
  if (known) return known;
  const painting = paintCardPicture(gameId, card, scale).then(
    ({ address, keep }) => {
      if (!keep && cardPictures.get(key) === painting) cardPictures.delete(key);
      return address;
    },
    () => {
      if (cardPictures.get(key) === painting) cardPictures.delete(key);
      return "";
    },
  );
  cardPictures.set(key, painting);
  return painting;
}

// One load per picture address, shared by every painting; a failure is forgotten so the
// next use tries again.
const imageLoads = new Map();

export function loadImage(address) {
  if (typeof address !== "string" || address === "") return Promise.resolve(null);
  const known = imageLoads.get(address);
  if (known) return known;
  const loading = new Promise((resolve) => {
    const image = new Image();
    image.decoding = "async";
    image.onload = () => resolve(image);
    image.onerror = () => {
      if (imageLoads.get(address) === loading) imageLoads.delete(address);
      resolve(null);
    };
    image.src = address;
  });
  imageLoads.set(address, loading);
  return loading;
}
// ---- end of card libraries and card pictures ----

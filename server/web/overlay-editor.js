// Overlay scene editor: places gift pictures, game artwork and text on the overlay canvas,
// animates them and exports a PNG or a looping GIF. It attaches to a host page that provides the
// elements looked up below and, optionally, the `VantorelleOverlayData` hook.
"use strict";

(function overlayEditor() {
  const byId = (id) => document.getElementById(id);
  const original = byId("overlay-canvas");
  if (!original) return;

  // A fresh copy drops whatever handlers the host attached: the editor owns the canvas.
  const canvas = original.cloneNode(false);
  original.replaceWith(canvas);
  canvas.style.touchAction = "none";
  const statusLine = byId("overlay-status");
  const widthInput = byId("overlay-width");
  const heightInput = byId("overlay-height");
  const gameChooser = byId("creative-game");
  const emailLine = byId("account-email");
  for (const id of ["overlay-layout", "overlay-size"]) {
    const label = byId(id)?.closest("label");
    if (label) label.hidden = true;
  }

  const STORE_PREFIX = "vantorelle-scene-v2:";
  const MAX_OBJECTS = 100;
  const MAX_TEXT = 120;
  const EFFECTS = ["none", "pulse", "bounce", "slide", "fade"];
  const GIF_FRAMES = 12;
  const GIF_MAX_PIXELS = 1080 * 1920;

  let scene = { objects: [], mappedIds: [] };
  let sceneKey = null;
  let selectedId = null;
  let drag = null;
  let previewTimer = null;
  let drawGeneration = 0;
  const pictures = new Map();

  // ---- small helpers ----

  const isRecord = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const text = (value) => (typeof value === "string" && value.trim() ? value : "");
  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
  // Stored numbers come from local storage, which anything may have damaged.
  const stored = (value, low, high, fallback) =>
    typeof value === "number" && Number.isFinite(value) ? clamp(value, low, high) : fallback;
  const clampSize = (value) => clamp(value, 0.02, 1);
  const clampPosition = (value) => clamp(value, 0, 1);

  function newId() {
    if (globalThis.crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID();
    return `${Date.now()}-${Math.floor(Math.random() * 1e9)}`;
  }

  function element(tag, properties = {}, children = []) {
    const node = document.createElement(tag);
    Object.assign(node, properties);
    node.append(...children);
    return node;
  }

  function setStatus(message) {
    if (statusLine) statusLine.textContent = message;
  }

  function failureText(error) {
    return (error && error.message) || String(error);
  }

  // ---- host data, storage key and stored scenes ----

  function hostData() {
    let data = {};
    if (typeof window.VantorelleOverlayData === "function") {
      try {
        data = window.VantorelleOverlayData();
      } catch {
        data = {};
      }
      if (!isRecord(data)) data = {};
    }
    const records = (value) => (Array.isArray(value) ? value.filter(isRecord) : []);
    return {
      game: text(data.game) || "tumblo",
      account: typeof data.account === "string" ? data.account : "",
      bindings: records(data.bindings),
      gifts: records(data.gifts),
      actions: records(data.actions),
    };
  }

  function storageKey(data) {
    const email = emailLine ? emailLine.textContent.trim() : "";
    const owner = (email || data.account).trim().toLowerCase();
    return STORE_PREFIX + owner + ":" + data.game;
  }

  // Only same-origin paths: the page never loads pictures from elsewhere.
  const isLocalPath = (value) =>
    typeof value === "string" &&
    value.length <= 4096 &&
    value.startsWith("/") &&
    !value.startsWith("//") &&
    !value.includes("\\");
  const isColour = (value) => typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value);

  function cleanCrop(crop) {
    if (!isRecord(crop)) return null;
    const parts = [crop.x, crop.y, crop.w, crop.h];
    if (!parts.every((v) => typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 65535)) return null;
    if (crop.w <= 0 || crop.h <= 0) return null;
    return { x: crop.x, y: crop.y, w: crop.w, h: crop.h };
  }

  function cleanObject(raw) {
    if (!isRecord(raw) || (raw.type !== "image" && raw.type !== "text")) return null;
    const isText = raw.type === "text";
    const defaultName = isText ? "Text" : "Image";
    const object = {
      id: typeof raw.id === "string" && raw.id && raw.id.length <= 64 ? raw.id : newId(),
      type: raw.type,
      name: typeof raw.name === "string" ? raw.name.slice(0, 200) : defaultName,
      x: stored(raw.x, 0, 1, 0.5),
      y: stored(raw.y, 0, 1, 0.5),
      w: stored(raw.w, 0.02, 1, isText ? 0.6 : 0.14),
      h: stored(raw.h, 0.02, 1, 0.08),
      opacity: stored(raw.opacity, 0, 1, 1),
      effect: EFFECTS.includes(raw.effect) ? raw.effect : "none",
    };
    if (typeof raw.bindingId === "string" && raw.bindingId) object.bindingId = raw.bindingId;
    if (raw.role === "gift" || raw.role === "action") object.role = raw.role;
    if (isText) {
      object.text = typeof raw.text === "string" ? raw.text.slice(0, MAX_TEXT) : "";
      object.size = stored(raw.size, 12, 300, 56);
      object.color = isColour(raw.color) ? raw.color : "#ffffff";
    } else {
      if (isLocalPath(raw.src)) object.src = raw.src;
      const crop = cleanCrop(raw.crop);
      if (crop) object.crop = crop;
      if (typeof raw.variant === "string") object.variant = raw.variant.slice(0, 64);
    }
    return object;
  }

  function loadScene(key) {
    let saved;
    try {
      const json = localStorage.getItem(key);
      saved = json ? JSON.parse(json) : null;
    } catch {
      saved = null;
    }
    const objects = [];
    const ids = new Set();
    if (isRecord(saved) && Array.isArray(saved.objects)) {
      for (const raw of saved.objects) {
        if (objects.length >= MAX_OBJECTS) break;
        const object = cleanObject(raw);
        if (!object) continue;
        // Selection and dragging go by id, so a repeated one gets a new id.
        if (ids.has(object.id)) object.id = newId();
        ids.add(object.id);
        objects.push(object);
      }
    }
    const mapped = isRecord(saved) && Array.isArray(saved.mappedIds) ? saved.mappedIds : [];
    return { objects, mappedIds: [...new Set(mapped.filter((id) => typeof id === "string"))] };
  }

  function store() {
    if (!sceneKey) return;
    try {
      localStorage.setItem(sceneKey, JSON.stringify(scene));
    } catch {
      // A refused storage only loses the layout, never the editing.
    }
  }

  // ---- pictures and objects made from rules ----

  function giftPicture(gift) {
    if (!gift || typeof gift.image !== "string") return null;
    const image = gift.image;
    if (/^\/api\/gifts\/[1-9][0-9]*\/image$/.test(image)) return image;
    // The local host's proxy checks the CDN domain and refuses any other; the page only
    // makes sure it asks for an https picture and never loads one itself.
    try {
      if (new URL(image).protocol === "https:") return "/api/gifts/image?url=" + encodeURIComponent(image);
    } catch {
      return null;
    }
    return null;
  }

  const baseArtwork = (game) => (game === "tumblo" ? "/api/games/tumblo/overlay-character" : "/api/games/beast-trail/cover");

  function artworkObject(game, variant) {
    const tumblo = game === "tumblo";
    const object = {
      id: newId(),
      type: "image",
      name: (tumblo ? "Tumblo " : "beast-trail ") + variant,
      src: baseArtwork(game),
      variant,
      x: 0.5,
      y: 0.31,
      w: tumblo ? 0.27 : 0.35,
      h: 0.24,
      opacity: 1,
      effect: "none",
    };
    // The character sheet's first frame.
    if (tumblo) object.crop = { x: 0, y: 0, w: 125, h: 260 };
    return object;
  }

  function textObject(fields) {
    return { id: newId(), type: "text", opacity: 1, effect: "none", ...fields };
  }

  function imageObject(fields) {
    return { id: newId(), type: "image", opacity: 1, effect: "none", ...fields };
  }

  // Places what each rule shows the first time the rule is seen; later only its gift picture
  // follows the rule, so the streamer's own edits stay.
  function synchronise() {
    const data = hostData();
    const key = storageKey(data);
    if (key !== sceneKey) {
      sceneKey = key;
      scene = loadScene(key);
      selectedId = null;
      drag = null;
      renderProperties();
    }
    const mapped = new Set(scene.mappedIds);
    data.bindings.forEach((rule, n) => {
      if (typeof rule.id !== "string" || !rule.id) return;
      const trigger = isRecord(rule.trigger) ? rule.trigger : {};
      const action = isRecord(rule.action) ? rule.action : {};
      const giftId = trigger.giftId;
      const gift =
        typeof giftId === "number" || typeof giftId === "string"
          ? data.gifts.find((g) => (typeof g.id === "number" || typeof g.id === "string") && String(g.id) === String(giftId))
          : undefined;
      const picture = text(action.overlayIcon) ? "/api/icons/" + encodeURIComponent(action.overlayIcon) : giftPicture(gift);
      const column = n % 2 === 1 ? 0.75 : 0.25;
      const row = clampPosition(0.43 + Math.floor(n / 2) * 0.1);
      const giftName = (gift && text(gift.name)) || "";
      const giftObject = () =>
        imageObject({
          name: (giftName || "Gift") + " image",
          bindingId: rule.id,
          role: "gift",
          src: picture,
          x: clampPosition(column - 0.17),
          y: row,
          w: 0.08,
          h: 0.045,
        });

      if (mapped.has(rule.id)) {
        const existing = scene.objects.find((o) => o.bindingId === rule.id && o.role === "gift");
        if (existing) {
          if (picture && existing.src !== picture) existing.src = picture;
        } else if (picture) {
          scene.objects.push(giftObject());
        }
        return;
      }
      mapped.add(rule.id);
      scene.mappedIds.push(rule.id);
      if (picture) scene.objects.push(giftObject());
      const type = text(action.type);
      const known = type ? data.actions.find((a) => a.id === type) : undefined;
      const title = (known && text(known.label)) || type || "Action";
      scene.objects.push({
        ...artworkObject(data.game, type || "default"),
        name: title + " artwork",
        bindingId: rule.id,
        role: "action",
        x: clampPosition(column - 0.07),
        y: row,
        w: 0.08,
        h: 0.07,
      });
      const label = title + " · " + (giftName || text(trigger.giftName) || "Gift");
      scene.objects.push(
        textObject({
          name: title + " label",
          text: label.slice(0, MAX_TEXT),
          x: clampPosition(column + 0.13),
          y: row,
          w: 0.28,
          h: 0.065,
          size: 48,
          color: "#ffffff",
        }),
      );
    });
    store();
    return data;
  }

  function visibleObjects(data) {
    const rules = new Set(data.bindings.map((rule) => rule.id));
    return scene.objects.filter((o) => !o.bindingId || rules.has(o.bindingId));
  }

  const selectedObject = () => scene.objects.find((o) => o.id === selectedId) || null;

  // ---- drawing ----

  function loadPicture(src) {
    if (!pictures.has(src)) {
      pictures.set(
        src,
        new Promise((resolve) => {
          const picture = new Image();
          picture.onload = () => resolve(picture);
          picture.onerror = () => resolve(null);
          picture.src = src;
        }),
      );
    }
    return pictures.get(src);
  }

  function canvasSize() {
    const width = Number(widthInput ? widthInput.value : 1080);
    const height = Number(heightInput ? heightInput.value : 1920);
    const valid = (v) => Number.isInteger(v) && v >= 256 && v <= 4096;
    if (!valid(width) || !valid(height)) throw new Error("Canvas size must be 256–4096 pixels.");
    return { width, height };
  }

  function box(object, width, height) {
    return { cx: object.x * width, cy: object.y * height, bw: object.w * width, bh: object.h * height };
  }

  function drawObject(context, object, picture, width, height, t) {
    const { bw, bh } = box(object, width, height);
    let { cx, cy } = box(object, width, height);
    const wave = Math.sin(2 * Math.PI * t);
    let alpha = object.opacity;
    let scale = 1;
    switch (object.effect) {
      case "pulse":
        scale = 1 + 0.07 * wave;
        break;
      case "bounce":
        cy -= 0.018 * height * Math.abs(wave);
        break;
      case "slide":
        cx += 0.025 * width * wave;
        break;
      case "fade":
        alpha *= 0.55 + 0.45 * wave;
        break;
      default:
        break;
    }
    context.globalAlpha = clamp(alpha, 0, 1);
    context.translate(cx, cy);
    context.scale(scale, scale);

    if (object.type === "text") {
      const size = object.size * Math.min(width / 1080, height / 1920);
      context.font = `900 ${size}px Arial`;
      context.fillStyle = object.color;
      context.textAlign = "center";
      context.textBaseline = "middle";
      context.fillText(object.text, 0, 0, bw);
      return;
    }
    if (!picture) return;
    const crop = object.crop;
    const sourceWidth = crop ? crop.w : picture.naturalWidth;
    const sourceHeight = crop ? crop.h : picture.naturalHeight;
    if (!(sourceWidth > 0 && sourceHeight > 0)) return;
    const fit = Math.min(bw / sourceWidth, bh / sourceHeight);
    const dw = sourceWidth * fit;
    const dh = sourceHeight * fit;
    if (crop) context.drawImage(picture, crop.x, crop.y, crop.w, crop.h, -dw / 2, -dh / 2, dw, dh);
    else context.drawImage(picture, -dw / 2, -dh / 2, dw, dh);

    if (object.variant === "jump") {
      context.fillStyle = "#6be5eb";
      context.font = `900 ${0.35 * bw}px Arial`;
      context.textAlign = "right";
      context.textBaseline = "top";
      context.fillText("↑", bw / 2, -bh / 2);
    } else if (object.variant === "kill" || object.variant === "die" || object.variant === "death") {
      context.strokeStyle = "#ff5d76";
      context.lineWidth = Math.max(5, 0.04 * bw);
      context.lineCap = "round";
      context.beginPath();
      context.moveTo(-bw / 2, -bh / 2);
      context.lineTo(bw / 2, bh / 2);
      context.moveTo(bw / 2, -bh / 2);
      context.lineTo(-bw / 2, bh / 2);
      context.stroke();
    }
  }

  function themeColour(name, fallback) {
    return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
  }

  function drawGuides(context, object, width, height) {
    const { cx, cy, bw, bh } = box(object, width, height);
    const line = Math.max(2, width / 500);
    context.strokeStyle = themeColour("--accent", "#a88aff");
    context.lineWidth = line;
    context.strokeRect(cx - bw / 2, cy - bh / 2, bw, bh);
    const radius = Math.max(8, width / 120);
    context.fillStyle = "#ffffff";
    context.strokeStyle = themeColour("--accent-hover", "#7250df");
    for (const [x, y] of corners(object, width, height)) {
      context.beginPath();
      context.arc(x, y, radius, 0, 2 * Math.PI);
      context.fill();
      context.stroke();
    }
  }

  function corners(object, width, height) {
    const { cx, cy, bw, bh } = box(object, width, height);
    return [-1, 1].flatMap((sy) => [-1, 1].map((sx) => [cx + (sx * bw) / 2, cy + (sy * bh) / 2, sx, sy]));
  }

  // Draws the scene into `target`. On the editor's own canvas a newer draw makes an older one
  // give up once its pictures have loaded, so a slow picture never paints over a later state.
  async function drawScene(target, { guides = false, t = 0, own = false, quiet = false } = {}) {
    const generation = own ? ++drawGeneration : 0;
    const data = synchronise();
    const { width, height } = canvasSize();
    const visible = visibleObjects(data);
    const loaded = await Promise.all(visible.map((o) => (o.type === "image" && o.src ? loadPicture(o.src) : null)));
    if (own && generation !== drawGeneration) return false;
    if (target.width !== width) target.width = width;
    if (target.height !== height) target.height = height;
    const context = target.getContext("2d", { willReadFrequently: !own });
    context.clearRect(0, 0, width, height);
    visible.forEach((object, i) => {
      context.save();
      drawObject(context, object, loaded[i], width, height, t);
      context.restore();
    });
    if (guides) {
      const selected = selectedObject();
      if (selected && visible.includes(selected)) {
        context.save();
        drawGuides(context, selected, width, height);
        context.restore();
      }
      if (!quiet) {
        setStatus(`${width} × ${height} · ${visible.length} objects · drag to move; drag a corner to resize`);
      }
    }
    return true;
  }

  const previewTime = () => (previewTimer ? performance.now() / 1000 : 0);

  function drawEditor({ quiet = false } = {}) {
    return drawScene(canvas, { guides: true, own: true, t: previewTime(), quiet }).catch((error) => {
      setStatus(failureText(error));
      return false;
    });
  }

  // ---- pointer ----

  function canvasPoint(event) {
    const rect = canvas.getBoundingClientRect();
    return {
      x: ((event.clientX - rect.left) * canvas.width) / (rect.width || 1),
      y: ((event.clientY - rect.top) * canvas.height) / (rect.height || 1),
    };
  }

  function contains(object, point, width, height) {
    const { cx, cy, bw, bh } = box(object, width, height);
    return Math.abs(point.x - cx) <= bw / 2 && Math.abs(point.y - cy) <= bh / 2;
  }

  // The scale factor that keeps both sides of an image between 0.02 and 1.
  function clampFactor(w, h, factor) {
    const low = Math.max(0.02 / w, 0.02 / h);
    const high = Math.min(1 / w, 1 / h);
    return clamp(factor, low, high);
  }

  canvas.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || drag) return;
    event.preventDefault();
    const data = synchronise();
    const { width, height } = canvas;
    const point = canvasPoint(event);
    const visible = visibleObjects(data);
    const selected = selectedObject();
    let mode = "move";
    let target = null;
    let corner = null;
    if (selected && visible.includes(selected)) {
      const reach = Math.max(18, width / 65);
      corner = corners(selected, width, height).find(([x, y]) => Math.hypot(point.x - x, point.y - y) <= reach);
      if (corner) {
        mode = "resize";
        target = selected;
      }
    }
    if (!target) target = [...visible].reverse().find((o) => contains(o, point, width, height)) || null;
    selectedId = target ? target.id : null;
    renderProperties();
    if (target) {
      drag = {
        pointerId: event.pointerId,
        mode,
        id: target.id,
        sx: corner ? corner[2] : 0,
        sy: corner ? corner[3] : 0,
        start: point,
        x: target.x,
        y: target.y,
        w: target.w,
        h: target.h,
      };
      canvas.setPointerCapture(event.pointerId);
    }
    drawEditor();
  });

  canvas.addEventListener("pointermove", (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const object = scene.objects.find((o) => o.id === drag.id);
    if (!object) return;
    const point = canvasPoint(event);
    const dx = (point.x - drag.start.x) / canvas.width;
    const dy = (point.y - drag.start.y) / canvas.height;
    if (drag.mode === "move") {
      object.x = clampPosition(drag.x + dx);
      object.y = clampPosition(drag.y + dy);
    } else if (object.type === "image") {
      const factor = clampFactor(drag.w, drag.h, 1 + Math.max((drag.sx * dx) / drag.w, (drag.sy * dy) / drag.h));
      object.w = drag.w * factor;
      object.h = drag.h * factor;
      // The opposite corner stays where it was.
      object.x = clampPosition(drag.x - (drag.sx * drag.w) / 2 + (drag.sx * object.w) / 2);
      object.y = clampPosition(drag.y - (drag.sy * drag.h) / 2 + (drag.sy * object.h) / 2);
    } else {
      object.w = clampSize(drag.w + drag.sx * dx);
      object.h = clampSize(drag.h + drag.sy * dy);
      object.x = clampPosition(drag.x + (drag.sx * (object.w - drag.w)) / 2);
      object.y = clampPosition(drag.y + (drag.sy * (object.h - drag.h)) / 2);
    }
    drawEditor();
  });

  function endDrag(event) {
    if (!drag || event.pointerId !== drag.pointerId) return;
    drag = null;
    if (canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
    store();
    renderProperties();
    drawEditor();
  }
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);
  canvas.addEventListener("lostpointercapture", endDrag);

  // ---- panel: tools, game assets, properties ----

  const panel = element("section", { className: "panel overlay-scene-editor" });
  const tools = element("div", { className: "button-row" });
  const assetButtons = element("div", { className: "button-row" });
  const giftSearch = element("input", { type: "search", placeholder: "Search gifts to add to canvas" });
  const giftButtons = element("div", { className: "button-row" });
  const propertiesHeading = element("h3");
  const propertyFields = element("div", { className: "button-row" });
  panel.append(
    tools,
    element("h3", { textContent: "Game assets" }),
    assetButtons,
    giftSearch,
    giftButtons,
    propertiesHeading,
    propertyFields,
  );
  canvas.after(panel);

  function button(label, onClick, className = "") {
    const node = element("button", { type: "button", textContent: label, className });
    node.addEventListener("click", onClick);
    return node;
  }

  function changed() {
    store();
    drawEditor();
  }

  function addObject(make) {
    const data = synchronise();
    const object = make(data);
    scene.objects.push(object);
    selectedId = object.id;
    renderProperties();
    changed();
  }

  function withSelected(change) {
    const index = scene.objects.findIndex((o) => o.id === selectedId);
    if (index < 0) return;
    change(index, scene.objects[index]);
    renderProperties();
    changed();
  }

  function swap(i, j) {
    if (j < 0 || j >= scene.objects.length) return;
    [scene.objects[i], scene.objects[j]] = [scene.objects[j], scene.objects[i]];
  }

  function togglePreview() {
    if (previewTimer) {
      clearInterval(previewTimer);
      previewTimer = null;
      drawEditor().then(() => setStatus("Animation preview paused"));
      return;
    }
    previewTimer = setInterval(() => {
      if (document.visibilityState === "visible") drawEditor({ quiet: true });
    }, 100);
    drawEditor().then(() => setStatus("Animation preview on"));
  }

  tools.append(
    button("Add game artwork", () => addObject((data) => artworkObject(data.game, "default"))),
    button("Add text", () =>
      addObject(() =>
        textObject({ name: "Text", text: "Your text", x: 0.5, y: 0.5, w: 0.6, h: 0.08, size: 64, color: "#ffffff" }),
      ),
    ),
    button("Duplicate", () =>
      withSelected((index, object) => {
        const copy = { ...object, id: newId(), x: clampPosition(object.x + 0.04), y: clampPosition(object.y + 0.04) };
        if (object.crop) copy.crop = { ...object.crop };
        scene.objects.push(copy);
        selectedId = copy.id;
      }),
    ),
    button("Bring forward", () => withSelected((index) => swap(index, index + 1))),
    button("Send backward", () => withSelected((index) => swap(index, index - 1))),
    button("Delete selected", () =>
      withSelected((index) => {
        scene.objects.splice(index, 1);
        selectedId = null;
      }),
    ),
    button("Preview animation", togglePreview),
    button("Export animated GIF", () => exportGif(), "primary"),
  );

  function renderAssets() {
    const data = hostData();
    const defaults =
      data.game === "tumblo"
        ? [
            ["jump", "Tumblo jumping"],
            ["kill", "Tumblo falling"],
          ]
        : [
            ["left", "Move left"],
            ["right", "Move right"],
          ];
    const seen = new Set();
    const variants = [];
    for (const [id, label] of defaults) {
      seen.add(id);
      variants.push([id, label]);
    }
    for (const action of data.actions) {
      const id = text(action.id);
      if (!id || seen.has(id)) continue;
      seen.add(id);
      variants.push([id, text(action.label) || id]);
    }
    assetButtons.replaceChildren(
      ...variants.map(([id, label]) => button(label, () => addObject((current) => artworkObject(current.game, id)))),
    );

    const query = giftSearch.value.trim().toLowerCase();
    const found = [];
    if (query) {
      for (const gift of data.gifts) {
        if (found.length >= 24) break;
        const name = typeof gift.name === "string" ? gift.name : "";
        const id = typeof gift.id === "number" || typeof gift.id === "string" ? String(gift.id).toLowerCase() : "";
        if (!name.toLowerCase().includes(query) && !id.includes(query)) continue;
        const picture = giftPicture(gift);
        if (!picture) continue;
        const coins = typeof gift.coins === "number" && Number.isFinite(gift.coins) ? String(gift.coins) : "?";
        const choose = () =>
          addObject(() =>
            imageObject({ name: (name || "Gift") + " image", src: picture, x: 0.5, y: 0.65, w: 0.14, h: 0.08 }),
          );
        const node = button("", choose);
        node.append(
          element("img", { src: picture, alt: "", width: 28, height: 28 }),
          element("span", { textContent: name + " · " + coins + " coins" }),
        );
        found.push(node);
      }
    }
    giftButtons.replaceChildren(...found);
  }

  function field(label, control) {
    return element("label", { className: "field" }, [element("span", { textContent: label }), control]);
  }

  function input(properties, onInput) {
    const node = element("input", properties);
    node.addEventListener("input", () => {
      onInput(node.value);
      changed();
    });
    return node;
  }

  const percent = (fraction) => String(Math.round(fraction * 1000) / 10);

  function renderProperties() {
    const object = selectedObject();
    propertiesHeading.textContent = object ? "Selected: " + object.name : "Select an object to edit or resize";
    if (!object) {
      propertyFields.replaceChildren();
      return;
    }
    const fields = [];
    if (object.type === "text") {
      fields.push(
        field(
          "Text",
          input({ type: "text", maxLength: MAX_TEXT, value: object.text }, (v) => (object.text = v.slice(0, MAX_TEXT))),
        ),
        field(
          "Font size",
          input({ type: "number", min: 12, max: 300, value: String(object.size) }, (v) => {
            const size = Number(v);
            object.size = Number.isFinite(size) ? clamp(size, 12, 300) : 12;
          }),
        ),
        field("Color", input({ type: "color", value: object.color }, (v) => (object.color = isColour(v) ? v : object.color))),
      );
    }
    fields.push(
      field(
        "Opacity",
        input({ type: "range", min: 0, max: 100, value: String(Math.round(object.opacity * 100)) }, (v) => {
          const value = Number(v);
          if (Number.isFinite(value)) object.opacity = clamp(value / 100, 0, 1);
        }),
      ),
    );
    const effect = element(
      "select",
      {},
      EFFECTS.map((name) => element("option", { value: name, textContent: name, selected: name === object.effect })),
    );
    effect.addEventListener("change", () => {
      if (EFFECTS.includes(effect.value)) object.effect = effect.value;
      changed();
    });
    fields.push(field("Animation", effect));
    if (object.type === "image") {
      fields.push(
        field(
          "Size (% of canvas width)",
          input({ type: "number", min: 2, max: 100, step: "any", value: percent(object.w) }, (v) => {
            const target = Number(v) / 100;
            if (!Number.isFinite(target) || target <= 0) return;
            const factor = clampFactor(object.w, object.h, target / object.w);
            object.w *= factor;
            object.h *= factor;
          }),
        ),
      );
    } else {
      const side = (name) => (v) => {
        const value = Number(v);
        if (Number.isFinite(value)) object[name] = clampSize(value / 100);
      };
      fields.push(
        field("Width %", input({ type: "number", min: 2, max: 100, step: "any", value: percent(object.w) }, side("w"))),
        field("Height %", input({ type: "number", min: 2, max: 100, step: "any", value: percent(object.h) }, side("h"))),
      );
    }
    propertyFields.replaceChildren(...fields);
  }

  // ---- exports ----

  function download(blob, name) {
    const address = URL.createObjectURL(blob);
    const link = element("a", { href: address, download: name });
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 60000);
  }

  async function exportPng() {
    try {
      const target = document.createElement("canvas");
      await drawScene(target, { t: 0 });
      const blob = await new Promise((resolve) => target.toBlob(resolve, "image/png"));
      if (!blob) {
        setStatus("PNG export failed");
        return false;
      }
      download(blob, "vantorelle-" + hostData().game + "-overlay.png");
      setStatus("PNG sent to Save As.");
      return true;
    } catch (error) {
      setStatus(failureText(error));
      return false;
    }
  }

  const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

  async function exportGif() {
    try {
      const width = Number(widthInput ? widthInput.value : 1080);
      const height = Number(heightInput ? heightInput.value : 1920);
      if (width * height > GIF_MAX_PIXELS) {
        throw new Error(
          "GIF export supports up to 2.1 million pixels (including 1080 × 1920). Use PNG for larger canvases.",
        );
      }
      const encoder = window.VantorelleGifEncoder;
      if (!encoder || typeof encoder.encode !== "function") throw new Error("The GIF encoder is not loaded.");
      setStatus("Rendering GIF frames…");
      await nextTurn();
      const target = document.createElement("canvas");
      const frames = [];
      for (let i = 0; i < GIF_FRAMES; i++) {
        setStatus("Rendering GIF frame " + (i + 1) + "/" + GIF_FRAMES + "…");
        await drawScene(target, { t: i / GIF_FRAMES });
        frames.push(target.getContext("2d", { willReadFrequently: true }).getImageData(0, 0, target.width, target.height).data);
        await nextTurn();
      }
      const blob = encoder.encode(target.width, target.height, frames, 100);
      download(blob, "vantorelle-" + hostData().game + "-overlay.gif");
      setStatus("Animated GIF sent to Save As.");
      return true;
    } catch (error) {
      setStatus(failureText(error));
      return false;
    }
  }

  // ---- host controls and events ----

  const preview = byId("preview-overlay");
  for (let node = preview && preview.nextElementSibling; node; node = node.nextElementSibling) {
    if (node.tagName === "BUTTON" && node.textContent.trim() === "Reset positions") {
      const reset = button("Reset canvas", () => {
        synchronise();
        scene.objects = [];
        scene.mappedIds = [];
        selectedId = null;
        renderProperties();
        changed();
      }, node.className);
      node.replaceWith(reset);
      break;
    }
  }

  if (gameChooser) {
    gameChooser.addEventListener("change", () => {
      renderAssets();
      drawEditor();
    });
  }
  for (const sizeInput of [widthInput, heightInput]) {
    if (sizeInput) sizeInput.addEventListener("change", () => drawEditor());
  }
  giftSearch.addEventListener("input", renderAssets);
  giftSearch.addEventListener("focus", renderAssets);
  window.addEventListener("vantorelle:catalog", renderAssets);
  // The guides use the theme's accent colours.
  document.addEventListener("vantorelle-theme", () => drawEditor());

  window.VantorelleOverlayEditor = Object.freeze({
    draw: () => drawEditor(),
    exportPng,
    exportGif,
  });

  renderAssets();
  renderProperties();
  drawEditor();
})();

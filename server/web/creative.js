// Actions & overlays: the actions editor, the card libraries and pictures, the overlay preview,
// sounds and uploads. The script runs once, in its own scope, and reaches the shell only through
// window.VantorelleState, VantorelleSend, VantorelleDialog and the "vantorelle:*" window events.
"use strict";
(() => {
  // ---- actions editor ----
  // The open game's rules and the gift list. The card and overlay code reads this record; only
  // the editor below changes it.
  const editor = {
    game: "",
    rules: [],
    selected: null,
    dirty: false,
    gifts: [],
    giftGroups: new Map(),
    needsLive: false,
    giftRoom: "",
    liveStatus: "",
    giftsLoaded: false,
    seenLive: new Set(),
    giftTab: "all",
    cardTab: "All",
    // The open game's rules arrived from the relay. Until then the list is not theirs: saving
    // it (or adding to it) would replace every rule the relay keeps for the game.
    loaded: false,
    saving: false,
    giftsFailed: false,
    // Counts changes, so that a save answered after a later change leaves that change unsaved.
    changes: 0,
  };

  // The editor's helpers stay in their own scope so that their names never meet the other
  // regions'; only these three are shared.
  const { giftGroupPicture, setSaveState, renderRuleList } = (() => {
    const $ = (id) => document.getElementById(id);
    const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
    const nonEmpty = (value) => typeof value === "string" && value !== "";
    const show = (element, visible) => element.classList.toggle("hidden", !visible);
    const shell = () => (isObject(window.VantorelleState) ? window.VantorelleState : {});
    const firstCharacters = (value, count) => Array.from(value).slice(0, count).join("");
    const failureText = (failure) => (failure && nonEmpty(failure.message) ? failure.message : String(failure));

    function make(tag, className = "", text) {
      const element = document.createElement(tag);
      if (className) element.className = className;
      if (text !== undefined) element.textContent = text;
      return element;
    }

    function button(className, text) {
      const element = make("button", className, text);
      element.type = "button";
      return element;
    }

    function mark(element, chosen) {
      element.classList.toggle("chosen", chosen);
      element.setAttribute(element.getAttribute("role") === "tab" ? "aria-selected" : "aria-pressed", String(chosen));
    }

    const TRIGGERS = [
      { type: "gift", icon: "🎁", label: "Sends a gift" },
      { type: "like", icon: "❤", label: "Likes" },
      { type: "comment", icon: "💬", label: "Comments" },
      { type: "follow", icon: "➕", label: "Follows" },
      { type: "share", icon: "↗", label: "Shares" },
    ];
    const GIFT_TABS = [
      ["all", "All"],
      ["cheap", "1–99"],
      ["mid", "100–999"],
      ["big", "1000+"],
      ["live", "Seen live"],
    ];
    const DEFAULT_LIKES = 30;
    const MAX_LIKES = 100000;
    const MAX_COMMENT = 80;
    const MAX_LABEL = 150;
    const MAX_GIFT_TILES = 150;
    const DEFAULT_VOLUME = 60;
    const SOUND_LIMIT = 2097152;
    const ICON_LIMIT = 1048576;
    const KEPT_ACTION_MEMBERS = ["sound", "soundVolume", "soundAsset", "overlayIcon"];
    const HANDLE = /^[A-Za-z0-9._]{2,24}$/;
    const LOCAL_GIFT_PICTURE = /^\/api\/gifts\/[1-9][0-9]*\/image$/;

    // ------------------------------------------------------------ requests

    // The reply's status and its body when that is a JSON object (else an empty object).
    async function call(method, url, body) {
      const options = { method, cache: "no-store", headers: {} };
      if (body !== undefined) {
        options.headers["content-type"] = "application/json";
        options.body = JSON.stringify(body);
      }
      const response = await fetch(url, options);
      let data;
      try {
        data = JSON.parse(await response.text());
      } catch {
        data = undefined;
      }
      return { status: response.status, data: isObject(data) ? data : {} };
    }

    const errorOf = (data, fallback) => (nonEmpty(data.error) ? data.error : fallback);
    const bindingsPath = (game) => "/api/games/" + encodeURIComponent(game) + "/bindings";

    // ------------------------------------------------------------ rules and cards

    const actionOf = (rule) => (rule && isObject(rule.action) ? rule.action : {});
    const uiOf = (rule) => (isObject(actionOf(rule).ui) ? actionOf(rule).ui : {});
    const cardOf = (rule) => (rule ? cardOfRule(editor.game, rule) : null);
    const isSide = (side) => side === "troll" || side === "help";

    function sideOf(rule, card) {
      const side = uiOf(rule).side;
      if (isSide(side)) return side;
      return card && isSide(card.side) ? card.side : "help";
    }

    function amountOf(rule, card) {
      if (!card || !card.amount) return 1;
      const value = actionOf(rule)[card.amount.field];
      return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : card.amount.value;
    }

    function triggerName(trigger) {
      const t = isObject(trigger) ? trigger : {};
      switch (t.type) {
        case "gift": {
          if (nonEmpty(t.giftName)) return t.giftName;
          const group = groupOfId(t.giftId);
          return group ? group.name : "Any gift";
        }
        case "like":
          return String(t.every === undefined || t.every === null ? 1 : t.every) + " likes";
        case "comment":
          return nonEmpty(t.contains) ? "“" + t.contains + "”" : "Comment";
        case "follow":
          return "Follow";
        case "share":
          return "Share";
        default:
          return "Event";
      }
    }

    const triggerIcon = (type) => (TRIGGERS.find((t) => t.type === type) || { icon: "✦" }).icon;

    // Puts `card` on the rule: its type and fields, the rule's own sound and art kept, the amount
    // clamped to the card's range, the gift streak scale and the label rebuilt.
    function applyCard(rule, card, amount, side) {
      const old = actionOf(rule);
      const oldUi = uiOf(rule);
      const action = { type: card.type, ...structuredClone(card.fields || {}) };
      for (const key of KEPT_ACTION_MEMBERS) {
        if (old[key] !== undefined && old[key] !== null) action[key] = old[key];
      }
      action.ui = {
        card: card.card,
        side: isSide(side) ? side : isSide(oldUi.side) ? oldUi.side : card.side,
        hidden: oldUi.hidden === undefined ? false : oldUi.hidden,
      };
      delete rule.scale;
      if (card.amount) {
        const { field, max, value } = card.amount;
        const wanted = typeof amount === "number" && Number.isFinite(amount) ? Math.round(amount) : value;
        const n = Math.max(1, Math.min(max, wanted));
        action[field] = n;
        if (isObject(rule.trigger) && rule.trigger.type === "gift") {
          // A streak of k gifts asks for k × n.
          rule.scale = [{ field, base: 0, perRepeat: n, min: n, max }];
        }
      }
      rule.action = action;
      rule.label = firstCharacters(triggerName(rule.trigger) + " → " + card.label, MAX_LABEL);
    }

    // A rule as the relay keeps it, made editable: every rule has a trigger and an action, and
    // the card it shows as is remembered in the action.
    function editableRule(rule) {
      if (!isObject(rule.trigger)) rule.trigger = { type: "gift" };
      if (!isObject(rule.action)) rule.action = {};
      if (!isObject(rule.action.ui)) {
        const card = cardOf(rule);
        if (card) rule.action.ui = { card: card.card, side: card.side };
      }
      return rule;
    }

    function randomId() {
      const digits = "0123456789abcdefghijklmnopqrstuvwxyz";
      const bytes = crypto.getRandomValues(new Uint8Array(4));
      return "ax-" + Date.now().toString(36) + "-" + Array.from(bytes, (b) => digits[b % 36]).join("");
    }

    // ------------------------------------------------------------ gifts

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

    const usableGift = (gift) =>
      isObject(gift) && Number.isSafeInteger(gift.id) && gift.id > 0 && nonEmpty(gift.name);

    // TikTok releases one gift under several ids; rules name the gift, so the picker shows one
    // group per name.
    function regroup() {
      const groups = new Map();
      for (const gift of editor.gifts) {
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
        const live = editor.seenLive.has(gift.id);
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
      editor.giftGroups = new Map([...groups.values()].sort(byPrice).map((group) => [group.key, group]));
    }

    function groupOfId(id) {
      if (id === undefined || id === null || id === "") return null;
      const wanted = Number(id);
      for (const group of editor.giftGroups.values()) if (group.ids.includes(wanted)) return group;
      return null;
    }

    function groupOfTrigger(trigger) {
      if (!isObject(trigger) || trigger.type !== "gift") return null;
      if (nonEmpty(trigger.giftName)) return editor.giftGroups.get(nameKey(trigger.giftName)) || null;
      return groupOfId(trigger.giftId);
    }

    const seenLive = (group) => group.ids.some((id) => editor.seenLive.has(id));

    function coinLabel(group) {
      if (!Number.isFinite(group.coinsMin)) return "?";
      if (group.coinsMin === group.coinsMax) return String(group.coinsMin);
      return group.coinsMin + "–" + group.coinsMax;
    }

    function inGiftTab(group, tab) {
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

    // Rules made before gifts were matched by name carry a gift id: name them after their group.
    function migrateGiftIds() {
      if (!editor.loaded) return;
      let changed = false;
      for (const rule of editor.rules) {
        const trigger = rule.trigger;
        if (trigger.type !== "gift" || trigger.giftId === undefined || trigger.giftId === null) continue;
        const group = groupOfId(trigger.giftId);
        const name = nonEmpty(trigger.giftName) ? trigger.giftName : group ? group.name : "";
        if (!name) continue;
        rule.trigger = { type: "gift", giftName: name };
        changed = true;
      }
      // Until the next save the relay keeps matching the old rules by id, so a failure only waits.
      if (changed && !editor.dirty) call("PUT", bindingsPath(editor.game), { bindings: editor.rules }).catch(() => {});
    }

    let giftSeq = 0;
    let giftsLoading = false;

    async function loadGifts(fresh = false) {
      if (editor.giftsLoaded || !nonEmpty(shell().account)) return;
      if (giftsLoading && !fresh) return;
      const seq = ++giftSeq;
      giftsLoading = true;
      let reply = null;
      try {
        reply = await call("GET", "/api/gifts");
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

    // ------------------------------------------------------------ save state and buttons

    function writeSaveState(text) {
      $("ax-save-state").textContent = text;
    }

    function renderButtons() {
      $("ax-new").disabled = !editor.loaded;
      $("ax-save").disabled = !editor.loaded || editor.saving;
      $("ax-save").classList.toggle("dirty", editor.dirty);
    }

    function markDirty() {
      editor.dirty = true;
      editor.changes += 1;
      writeSaveState("Unsaved changes");
      renderButtons();
    }

    // ------------------------------------------------------------ game tabs and opening a game

    let visited = false;
    let loadSeq = 0;
    let asking = false;
    const covers = new Map();

    function editableGames() {
      const games = Array.isArray(shell().games) ? shell().games : [];
      return games.filter((game) => isObject(game) && game.playable === true && nonEmpty(game.id) && cardLibrary(game.id).cards.length > 0);
    }

    // One cover element per game, made once, so that rebuilding the tabs never loads it again.
    function coverOf(game) {
      if (covers.has(game.id)) return covers.get(game.id);
      const cover = make("img", "ax-game-cover");
      cover.alt = "";
      cover.decoding = "async";
      cover.addEventListener("error", () => {
        cover.remove();
        covers.set(game.id, null);
      });
      cover.src = "/api/games/" + encodeURIComponent(game.id) + "/cover";
      covers.set(game.id, cover);
      return cover;
    }

    function renderGameTabs(openFirst = true) {
      const games = editableGames();
      $("ax-games").replaceChildren(
        ...games.map((game) => {
          const tab = button("ax-game-tab");
          tab.setAttribute("role", "tab");
          mark(tab, game.id === editor.game);
          const cover = coverOf(game);
          if (cover) tab.append(cover);
          tab.append(make("span", "", nonEmpty(game.title) ? game.title : game.id));
          tab.addEventListener("click", () => {
            if (game.id !== editor.game) openGame(game.id);
          });
          return tab;
        }),
      );
      if (openFirst && visited && games.length > 0 && !games.some((game) => game.id === editor.game)) openGame(games[0].id);
    }

    async function openGame(id) {
      if (asking) return;
      if (editor.dirty) {
        asking = true;
        let discard = false;
        try {
          discard = await window.VantorelleDialog(
            "Discard unsaved actions?",
            "You changed actions for this game without saving. Switching games will throw those changes away.",
            "Discard changes",
            "Keep editing",
            true,
          );
        } finally {
          asking = false;
        }
        if (!discard) {
          renderGameTabs(false);
          return;
        }
      }
      const seq = ++loadSeq;
      Object.assign(editor, { game: id, rules: [], selected: null, cardTab: "All", dirty: false, loaded: false });
      if (typeof window.VantorelleLoadSizes === "function") window.VantorelleLoadSizes();
      renderGameTabs(false);
      redraw();
      writeSaveState("Loading…");
      let reply;
      try {
        reply = await call("GET", bindingsPath(id));
      } catch {
        reply = { status: 0, data: {} };
      }
      if (seq !== loadSeq) return;
      if (reply.status !== 200 || !Array.isArray(reply.data.bindings)) {
        writeSaveState(errorOf(reply.data, "Could not load your actions."));
        return;
      }
      editor.rules = reply.data.bindings.filter(isObject).map(editableRule);
      editor.selected = editor.rules[0] || null;
      editor.loaded = true;
      writeSaveState("");
      migrateGiftIds();
      redraw();
    }

    // ------------------------------------------------------------ drawing

    function redraw() {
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

    function giftImage(address, fallback) {
      if (!address) return make("span", "ax-gift-fallback", fallback);
      const image = make("img", "ax-gift-picture");
      image.alt = "";
      image.loading = "lazy";
      image.decoding = "async";
      image.addEventListener("error", () => image.replaceWith(make("span", "ax-gift-fallback", fallback)));
      image.src = address;
      return image;
    }

    function drawRuleList() {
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
            redraw();
          });
          return item;
        }),
      );
    }

    function renderEditor() {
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

    function renderGiftPicker() {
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
      const rank = (group) => (group === current ? 0 : seenLive(group) ? 1 : group.image ? 2 : 3);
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

    function renderCallout() {
      const input = $("ax-live-handle");
      const handle = shell().liveHandle;
      if (nonEmpty(handle) && document.activeElement !== input) input.value = "@" + handle;
      $("ax-live-status").textContent = editor.liveStatus || "Start your LIVE on TikTok first, then press Go live now.";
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

    function renderCards(rule, current) {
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
            redraw();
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

    // ------------------------------------------------------------ changes

    // After a trigger change: the card again with its amount, for the label and the streak scale.
    function touch(rule = editor.selected) {
      if (!rule) return;
      const card = cardOf(rule);
      if (card) applyCard(rule, card, amountOf(rule, card));
      markDirty();
      redraw();
    }

    // Likes come in whole numbers: a fraction can never be matched, and the relay would drop it.
    const wholeLikes = (value) => Math.min(MAX_LIKES, Math.max(1, Math.round(value)));

    function readLikes(text, fallback) {
      const value = Number(text);
      if (text.trim() === "" || !Number.isFinite(value)) return fallback;
      return wholeLikes(value);
    }

    function readComment() {
      return firstCharacters($("ax-comment").value.trim(), MAX_COMMENT);
    }

    function chooseTrigger(type) {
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

    function newRule() {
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

    async function save() {
      if (!editor.loaded || editor.saving) return;
      const seq = loadSeq;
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
        reply = await call("PUT", bindingsPath(editor.game), { bindings: editor.rules });
      } catch {
        reply = { status: 0, data: {} };
      }
      editor.saving = false;
      if (seq === loadSeq) {
        if (reply.status === 200) {
          if (editor.changes === changes) editor.dirty = false;
          writeSaveState("Saved " + count + " action" + (count === 1 ? "" : "s") + " ✓");
        } else {
          writeSaveState(errorOf(reply.data, "Save failed."));
        }
      }
      renderButtons();
    }

    // An upload for the rule selected when the file was chosen; its failure text goes to the
    // save-state line.
    async function upload(input, address, limit, apply) {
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

    function playChosen(rule, sound) {
      const action = actionOf(rule);
      window.VantorellePlaySound(sound, Number($("ax-volume").value), action.soundAsset || "");
    }

    // Runs `change` on the selected rule, if there is one.
    const onRule = (change) => () => {
      if (editor.selected) change(editor.selected);
    };

    function wire() {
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
          window.VantorelleSend({ type: "test-action", action });
        }),
      );

      window.addEventListener("vantorelle:catalog", () => renderGameTabs());
      window.addEventListener("vantorelle:creative", () => {
        visited = true;
        loadGifts();
        renderGameTabs();
      });
      window.addEventListener("vantorelle:online", () => {
        clearCardPictures();
        if (editor.game) openGame(editor.game);
      });
      window.addEventListener("vantorelle:livegift", (event) => {
        const gift = event.detail;
        if (!usableGift(gift)) return;
        editor.seenLive.add(gift.id);
        if (!editor.gifts.some((known) => known.id === gift.id)) {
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

    function goLive() {
      let handle = $("ax-live-handle").value.trim();
      if (handle.startsWith("@")) handle = handle.slice(1);
      if (!HANDLE.test(handle)) {
        editor.liveStatus = "Enter a valid TikTok username.";
        renderCallout();
        return;
      }
      const state = shell();
      state.liveHandle = handle;
      state.testMode = false;
      if (window.VantorelleSend({ type: "connect", username: handle })) {
        editor.liveStatus = "Connecting to @" + handle + "… keep your LIVE running.";
      }
      renderCallout();
    }

    wire();

    return {
      giftGroupPicture: (rule) => {
        const group = rule ? groupOfTrigger(rule.trigger) : null;
        return group ? group.image : "";
      },
      setSaveState: writeSaveState,
      renderRuleList: drawRuleList,
    };
  })();
  // ---- end of actions editor ----

  // ---- card libraries and card pictures ----
  const SIDE_COLOURS = Object.freeze({ troll: "#ff3b5c", help: "#2f9bff" });

  // Library cards are shared by every rule that uses them; freezing them keeps a rule's edit
  // from leaking into the library.
  const freezeCard = (entry) => {
    Object.freeze(entry.fields);
    if (entry.amount) Object.freeze(entry.amount);
    return Object.freeze(entry);
  };
  const freezeLibrary = (tabs, cards) => Object.freeze({ tabs: Object.freeze(tabs), cards: Object.freeze(cards) });

  const BUILT_IN_LIBRARIES = (() => {
    // One row per card: id, label, tab, side, glyph, type, fields, amount, description and, for
    // the arena, its robot picture or vector symbol.
    const library = (tabs, rows) =>
      freezeLibrary(
        tabs,
        rows.map(([card, label, tab, side, glyph, type, fields, amount, desc, extra]) =>
          freezeCard({ card, label, tab, side, glyph, type, fields, ...(amount ? { amount } : {}), desc, ...extra }),
        ),
      );
    const amount = (field, unit, max, value) => ({ field, unit, max, value });
    const jumps = () => amount("count", "jumps", 100, 1);
    const robots = (value, unit = "robots", max = 100) => amount("count", unit, max, value);
    const metres = (value) => amount("meters", "metres", 1000, value);
    const spawn = (unit, pos) => ({ unit, pos });

    return Object.freeze({
      tumblo: library(
        ["All", "Movement", "Chaos", "Rewards"],
        [
          ["jump", "Jump", "Movement", "help", "⬆", "jump", { height: 150 }, jumps(),
            "Your character hops up the tower."],
          ["bigjump", "Big jump", "Movement", "help", "⏫", "jump", { height: 400 }, jumps(),
            "A huge launch, great for bigger gifts."],
          ["left", "Push left", "Movement", "troll", "⬅", "left", { duration: 400 }, null,
            "Shoves the character to the left."],
          ["right", "Push right", "Movement", "troll", "➡", "right", { duration: 400 }, null,
            "Shoves the character to the right."],
          ["down", "Slam down", "Chaos", "troll", "⬇", "down", { duration: 400 }, null,
            "Pulls the character back down."],
          ["kill", "Kill", "Chaos", "troll", "💀", "kill", {}, null,
            "Instantly knocks the character out."],
          ["restart", "Restart", "Chaos", "troll", "🔄", "restart", {}, null,
            "Sends you back to the start of the level."],
          ["unlock", "Unlock skins", "Rewards", "help", "✨", "unlock", {}, null,
            "Flashes every skin unlocked."],
        ],
      ),
      "qorva-stars": library(
        ["All", "Robots", "Bosses", "Helps"],
        [
          ["melee", "Robot", "Robots", "troll", "🤖", "spawn", spawn("CoopMeleeEnemy1", "random"), robots(1),
            "Robots charge in from the map edge and attack the safe.", { robot: "melee" }],
          ["fast", "Fast robot", "Robots", "troll", "⚡", "spawn", spawn("CoopFastMeleeEnemy1", "random"), robots(1),
            "Quick robots that rush the safe.", { robot: "fast" }],
          ["ranged", "Shooter", "Robots", "troll", "🔫", "spawn", spawn("CoopRangedEnemy1", "random"), robots(1),
            "Robots that shoot from range.", { robot: "ranged" }],
          ["ambush", "Ambush", "Robots", "troll", "🎯", "spawn", spawn("CoopMeleeEnemy2", "near"), robots(3),
            "Robots appear right around you.", { robot: "melee" }],
          ["horde", "Horde", "Robots", "troll", "🧟", "spawn", spawn("CoopMeleeEnemy3", "random"), robots(30),
            "A big wave of robots at once.", { robot: "melee" }],
          ["boss", "Boss robot", "Bosses", "troll", "👾", "spawn", spawn("CoopBoss2", "random"), robots(1, "bosses", 10),
            "A tough boss robot with missiles.", { robot: "boss" }],
          ["ultimate", "Ultimate boss", "Bosses", "troll", "☠", "spawn", spawn("CoopBoss1", "random"), robots(1, "bosses", 3),
            "Stomps, charges, fires missiles and summons minions.", { robot: "ultimate" }],
          ["heal-player", "Heal me", "Helps", "help", "❤", "heal", { target: "player" }, amount("percent", "% health", 100, 25),
            "Heals your brawler.", { icon: "heart" }],
          ["heal-safe", "Repair safe", "Helps", "help", "🛡", "heal", { target: "safe" }, amount("percent", "% health", 100, 20),
            "Repairs the safe you are defending.", { icon: "shield" }],
          ["clear", "Clear robots", "Helps", "help", "🧹", "clear", {}, null,
            "Removes every gift robot from the map.", { icon: "sweep" }],
        ],
      ),
      "beast-trail": library(
        ["All", "Distance", "Animals", "Effects"],
        [
          ["forward", "Run forward", "Distance", "help", "🏃", "meters", { dir: 1 }, metres(30),
            "Pulls the chicken forward."],
          ["back", "Pull back", "Distance", "troll", "↩", "meters", { dir: -1 }, metres(30),
            "Drags the chicken backwards."],
          ["left", "Step left", "Distance", "troll", "⬅", "side", { dir: -1 }, null,
            "One lane to the left."],
          ["right", "Step right", "Distance", "troll", "➡", "side", { dir: 1 }, null,
            "One lane to the right."],
          ["eagle", "Eagle", "Animals", "help", "🦅", "animal", { animal: "aguila", dir: 1 }, metres(100),
            "An eagle carries the chicken ahead."],
          ["elephant", "Elephant", "Animals", "help", "🐘", "animal", { animal: "elefante", dir: 1 }, metres(80),
            "An elephant charges forward with it."],
          ["lion", "Lion", "Animals", "troll", "🦁", "animal", { animal: "leon", dir: -1 }, metres(50),
            "A lion chases the chicken back."],
          ["bull", "Bull", "Animals", "troll", "🐂", "animal", { animal: "toro", dir: -1 }, metres(40),
            "A bull knocks the chicken back."],
          ["traffic", "Traffic jam", "Effects", "troll", "🚗", "effect", { effect: "trafficJam" }, null,
            "Floods the road with cars."],
          ["speed", "Speed up", "Effects", "troll", "⚡", "effect", { effect: "speedUp" }, null,
            "Everything on the road gets faster."],
          ["win", "+ Win", "Effects", "help", "🏆", "wins.add", {}, amount("value", "wins", 100, 1),
            "Adds to the win counter."],
        ],
      ),
    });
  })();

  const EMPTY_LIBRARY = freezeLibrary(["All"], []);
  const isPlainObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

  // Catalogue libraries are rebuilt only when the catalogue brings a new game record.
  const catalogueLibraries = new WeakMap();

  function catalogueLibrary(game) {
    const known = catalogueLibraries.get(game);
    if (known) return known;
    const cards = [];
    (Array.isArray(game.actions) ? game.actions : []).forEach((entry, position) => {
      if (!isPlainObject(entry) || typeof entry.id !== "string" || entry.id === "") return;
      const name = typeof entry.label === "string" && entry.label !== "" ? entry.label : entry.id;
      cards.push(
        freezeCard({
          card: entry.id + "-" + position,
          label: name.replace(/[◀▶]/g, "").trim(),
          tab: "All",
          side: "help",
          glyph: Array.from(name).slice(0, 2).join(""),
          type: entry.id,
          fields: isPlainObject(entry.fields) ? { ...entry.fields } : {},
          desc: "",
        }),
      );
    });
    const library = freezeLibrary(["All"], cards);
    catalogueLibraries.set(game, library);
    return library;
  }

  function cardLibrary(gameId) {
    if (Object.hasOwn(BUILT_IN_LIBRARIES, gameId)) return BUILT_IN_LIBRARIES[gameId];
    const state = window.VantorelleState || {};
    const game = (Array.isArray(state.games) ? state.games : []).find((g) => isPlainObject(g) && g.id === gameId);
    return game ? catalogueLibrary(game) : EMPTY_LIBRARY;
  }

  // Tuning numbers (a push's duration) never tell two cards apart; the jump height only by its
  // size class, and a direction only by its value.
  function cardFitsAction(card, action) {
    return Object.entries(card.fields).every(([key, value]) => {
      if (key === "height") {
        const height = typeof action.height === "number" && Number.isFinite(action.height) ? action.height : 0;
        return value >= 300 === height >= 300;
      }
      if (typeof value === "number" && key !== "dir") return true;
      return action[key] === undefined || action[key] === value;
    });
  }

  const STORED_RULE_SKIPPED = new Set(["type", "ui", "sound", "soundVolume", "soundAsset", "overlayIcon"]);

  function cardOfRule(gameId, rule) {
    const action = isPlainObject(rule) && isPlainObject(rule.action) ? rule.action : null;
    if (!action || typeof action.type !== "string" || action.type === "") return null;
    const ui = isPlainObject(action.ui) ? action.ui : {};
    const { cards } = cardLibrary(gameId);
    // A stored card id only counts while that card still runs this action: a rule edited by
    // hand or by the relay must not be shown (and re-saved) as a different action.
    const named = typeof ui.card === "string" ? cards.find((c) => c.card === ui.card && c.type === action.type) : null;
    if (named) return named;
    const matching = cards.find((c) => c.type === action.type && cardFitsAction(c, action));
    if (matching) return matching;
    const fields = {};
    for (const [key, value] of Object.entries(action)) if (!STORED_RULE_SKIPPED.has(key)) fields[key] = value;
    return {
      card: "custom:" + action.type,
      label: typeof action.label === "string" && action.label !== "" ? action.label : action.type,
      tab: "All",
      side: ui.side === "troll" || ui.side === "help" ? ui.side : "help",
      glyph: "✦",
      type: action.type,
      fields,
      desc: "Custom action from your Vantorelle settings.",
    };
  }

  const CARD_PICTURE_WIDTH = 256;
  const CARD_PICTURE_HEIGHT = 307;
  const TUMBLO_SHEET = "/api/games/tumblo/art/images/character.png";
  const TUMBLO_FRAME = { width: 125, height: 260 };

  // Painted pictures by game, card and picture scale: each is a promise so that the rule list,
  // the card grid and the overlay asking at once share one painting.
  const cardPictures = new Map();

  function clearCardPictures() {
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

  function cardPicture(gameId, card, rule) {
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

  function loadImage(address) {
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

  // ---- overlay preview and export, sounds, uploads ----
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

  function loadOverlaySizes() {
    let stored = {};
    try {
      const parsed = editor.game ? JSON.parse(localStorage.getItem(overlaySizesKey()) || "{}") : {};
      if (isPlainObject(parsed)) stored = parsed;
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
      if (!isPlainObject(rule) || !rule.enabled) continue;
      const ui = isPlainObject(rule.action) && isPlainObject(rule.action.ui) ? rule.action.ui : {};
      if (ui.hidden) continue;
      const card = cardOfRule(editor.game, rule);
      if (!card) continue;
      const side = ui.side === "troll" || ui.side === "help" ? ui.side : card.side === "troll" ? "troll" : "help";
      shown.push({ rule, card, side });
    }
    return shown;
  }

  function overlayAmount(card, rule) {
    if (!card.amount) return 1;
    const value = isPlainObject(rule.action) ? rule.action[card.amount.field] : undefined;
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
      const trigger = isPlainObject(item.rule.trigger) ? item.rule.trigger.type : "";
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
        const isGift = isPlainObject(item.rule.trigger) && item.rule.trigger.type === "gift";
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

  function paintPreview() {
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

  for (const id of ["ax-layout", "ax-res"]) overlayControl(id)?.addEventListener("change", () => paintPreview());
  for (const id of Object.keys(OVERLAY_SLIDERS)) {
    overlayControl(id)?.addEventListener("input", () => {
      storeOverlaySizes();
      // The card pictures depend on the picture size, and the rule list shows them too.
      if (id === "ax-art-size" && typeof renderRuleList === "function") renderRuleList();
      paintPreview();
    });
  }
  overlayControl("ax-export")?.addEventListener("click", () => exportOverlay());

  const SOUNDS = Object.freeze(
    [
      { id: "none", label: "No sound" },
      { id: "pop", label: "Pop" },
      { id: "jump", label: "Jump" },
      { id: "chime", label: "Chime" },
      { id: "impact", label: "Impact" },
      { id: "custom", label: "Custom clip" },
    ].map(Object.freeze),
  );

  const SOUND_NOTES = Object.freeze({
    pop: { wave: "sine", notes: [540] },
    jump: { wave: "sine", notes: [360, 620] },
    chime: { wave: "sine", notes: [660, 880, 1100] },
    impact: { wave: "sawtooth", notes: [130, 90] },
  });

  let soundContext = null;

  function playSound(sound, volume = 60, asset = "") {
    try {
      if (typeof sound !== "string" || sound === "" || sound === "none") return;
      // Volumes come from stored rules too; anything that is not a number plays at the default.
      const percent = typeof volume === "number" && Number.isFinite(volume) ? volume : 60;
      const level = Math.min(1, Math.max(0, percent / 100));
      if (sound === "custom") {
        if (typeof asset !== "string" || !/^[0-9A-Fa-f-]{36}$/.test(asset)) return;
        const clip = new Audio("/api/sounds/" + asset);
        clip.volume = level;
        const playing = clip.play();
        if (playing && typeof playing.catch === "function") playing.catch(() => {});
        return;
      }
      if (!Object.hasOwn(SOUND_NOTES, sound)) return;
      soundContext ||= new AudioContext();
      const ctx = soundContext;
      if (ctx.state === "suspended") ctx.resume().catch(() => {});
      const { wave, notes } = SOUND_NOTES[sound];
      const now = ctx.currentTime;
      notes.forEach((frequency, i) => {
        const t = now + i * 0.075;
        const oscillator = ctx.createOscillator();
        const gain = ctx.createGain();
        oscillator.type = wave;
        oscillator.frequency.setValueAtTime(frequency, t);
        gain.gain.setValueAtTime(level * 0.2, t);
        gain.gain.exponentialRampToValueAtTime(0.001, t + 0.18);
        oscillator.connect(gain).connect(ctx.destination);
        oscillator.start(t);
        oscillator.stop(t + 0.19);
      });
    } catch {
      // The audio context may be refused until the user has interacted with the page.
    }
  }

  async function uploadFile(address, file, limit) {
    if (file.size > limit) throw new Error("Maximum " + Math.round(limit / 1048576) + " MB.");
    let response;
    try {
      response = await fetch(address, { method: "POST", body: file, cache: "no-store" });
    } catch {
      throw new Error("Upload failed.");
    }
    let reply = {};
    try {
      reply = await response.json();
    } catch {
      reply = {};
    }
    if (!isPlainObject(reply)) reply = {};
    if (response.status !== 200) {
      throw new Error(typeof reply.error === "string" && reply.error !== "" ? reply.error : "Upload failed.");
    }
    if (typeof reply.id !== "string" || reply.id === "") throw new Error("Upload failed.");
    return reply.id;
  }

  window.VantorellePlaySound = playSound;
  window.VantorelleLoadSizes = loadOverlaySizes;
  // ---- end of overlay preview and export, sounds, uploads ----
})();

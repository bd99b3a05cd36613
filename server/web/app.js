// The studio page: shell (screens, views, session socket, banners, dialog, locks), themes,
// sign-in and account pages, and the dashboard with its live feed. Every text that comes from
// the program is set with textContent; the page runs under script-src 'self'.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const asObject = (value) => (isObject(value) ? value : {});
  const text = (value) => (typeof value === "string" ? value : "");
  const show = (element, visible) => element.classList.toggle("hidden", !visible);
  const isShown = (element) => !element.classList.contains("hidden");
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const raise = (name, detail) =>
    window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));

  // Preferences only: a refused or full storage must never break the page.
  const storage = {
    get(key) {
      try {
        return window.localStorage.getItem(key);
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        window.localStorage.setItem(key, value);
      } catch {
        // The preference is lost for this run; nothing else depends on it.
      }
    },
  };

  // ---------------------------------------------------------------- page state and hooks

  const state = {
    availability: {},
    locked: false,
    socket: null,
    games: [],
    selected: null,
    source: "Offline",
    events: 0,
    actions: 0,
    diamonds: 0,
    account: "",
    feed: [],
    liveHandle: "",
    testMode: false,
    link: undefined,
    coverVersion: 1,
    gamesSignature: undefined,
  };
  window.VantorelleState = state;

  // ---------------------------------------------------------------- requests

  // Any JSON value, or undefined for a body that is not JSON.
  async function readJson(response) {
    try {
      return JSON.parse(await response.text());
    } catch {
      return undefined;
    }
  }

  // A reply body that is not a JSON object counts as an empty object; `json` tells whether it was one.
  async function request(method, url, body) {
    const options = { method, cache: "no-store", headers: {} };
    if (body !== undefined) {
      options.headers["content-type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    const response = await fetch(url, options);
    const value = await readJson(response);
    return { status: response.status, data: asObject(value), json: isObject(value) };
  }

  const errorText = (data, fallback) => (typeof data.error === "string" && data.error !== "" ? data.error : fallback);
  const failureText = (failure) => (failure && failure.message ? String(failure.message) : String(failure));

  // POSTs a form's request; on any failure shows its reason in `error` and gives null.
  async function postForm(error, url, body, fallback) {
    let reply;
    try {
      reply = await request("POST", url, body);
    } catch (failure) {
      error.textContent = failureText(failure);
      return null;
    }
    if (reply.status !== 200) {
      error.textContent = errorText(reply.data, fallback);
      return null;
    }
    return reply;
  }

  // ---------------------------------------------------------------- themes

  const THEMES = [
    ["midnight", "Midnight", "Dark", "#0d0e16", "#171925", "#8253e4", "#f7f5fb", "#c46bff"],
    ["obsidian", "Obsidian", "Dark", "#0a0a0b", "#151518", "#14b8a6", "#f4f4f5", "#22d3ee"],
    ["tokyo", "Tokyo Night", "Dark", "#1a1b26", "#1f2335", "#7aa2f7", "#c0caf5", "#bb9af7"],
    ["nord", "Nord", "Dark", "#2e3440", "#3b4252", "#88c0d0", "#eceff4", "#81a1c1"],
    ["gruvbox", "Gruvbox", "Dark", "#282828", "#32302f", "#fe8019", "#fbf1c7", "#fabd2f"],
    ["mocha", "Mocha", "Dark", "#1e1e2e", "#313244", "#cba6f7", "#cdd6f4", "#f5c2e7"],
    ["everforest", "Everforest", "Dark", "#272e33", "#374145", "#a7c080", "#d3c6aa", "#83c092"],
    ["dracula", "Dracula", "Dark", "#282a36", "#343746", "#bd93f9", "#f8f8f2", "#ff79c6"],
    ["rosepine", "Rosé Pine", "Dark", "#191724", "#26233a", "#ebbcba", "#e0def4", "#c4a7e7"],
    ["synthwave", "Synthwave", "Dark", "#241b3b", "#342448", "#ff62b0", "#f8e8ff", "#36f9f6"],
    ["ember", "Ember", "Dark", "#251b18", "#372821", "#ff874d", "#fff0de", "#ffb454"],
    ["terminal", "Terminal", "Dark", "#090f09", "#142014", "#50fa7b", "#d8ffd8", "#8be9fd"],
    ["ocean", "Deep Ocean", "Dark", "#0b1622", "#12233a", "#22b8f0", "#e6f4ff", "#2dd4bf"],
    ["forest", "Forest", "Dark", "#0f1a14", "#17271e", "#3ecf8e", "#e6f5ec", "#a3e635"],
    ["ruby", "Ruby", "Dark", "#1a0d12", "#2a141c", "#ff3d6e", "#ffe8ee", "#ff8a5c"],
    ["cyberpunk", "Cyberpunk", "Dark", "#0d0b14", "#1a1626", "#fcee0a", "#f2f2f2", "#00f0ff"],
    ["aurora", "Aurora", "Dark", "#0b1020", "#141b33", "#7cf0c5", "#e8f0ff", "#a78bfa"],
    ["coffee", "Coffee", "Dark", "#1c1512", "#2a201b", "#d4a373", "#f3e9dc", "#e9c46a"],
    ["sakura", "Sakura", "Light", "#fff4f6", "#ffe7ee", "#db5c89", "#422b39", "#f08fb0"],
    ["latte", "Latte", "Light", "#eff1f5", "#e6e9ef", "#8839ef", "#4c4f69", "#ea76cb"],
    ["daylight", "Daylight", "Light", "#ffffff", "#f0f2f8", "#4f46e5", "#171923", "#0ea5e9"],
    ["solarized", "Solarized Light", "Light", "#fdf6e3", "#eee8d5", "#268bd2", "#073642", "#2aa198"],
    ["mint", "Mint", "Light", "#f6fffb", "#e6f7ef", "#13a870", "#153b30", "#0ea5a4"],
    ["arctic", "Arctic", "Light", "#f4f8fb", "#e4edf4", "#0077b6", "#0f2331", "#00b4d8"],
    ["lavender", "Lavender", "Light", "#f7f4ff", "#ece6fb", "#7c4dff", "#2b2340", "#c77dff"],
    ["sandstone", "Sandstone", "Light", "#faf6ef", "#efe7da", "#c2410c", "#3b2f24", "#d97706"],
    ["watermelon", "Watermelon", "Fruit & candy", "#102218", "#183324", "#ff4d6d", "#fff0f3", "#7bd88f"],
    ["watermelonlight", "Watermelon Light", "Fruit & candy", "#fff5f6", "#ffe3e8", "#e63950", "#2d1a1e", "#2f9e44"],
    ["mango", "Mango", "Fruit & candy", "#fff8ec", "#ffecc7", "#f08c00", "#3d2a10", "#e8590c"],
    ["lemonade", "Lemonade", "Fruit & candy", "#fffde8", "#fff6bf", "#e0b400", "#3a3300", "#7cb518"],
    ["peach", "Peach", "Fruit & candy", "#fff4ee", "#ffe2d4", "#ff7a59", "#3d2219", "#ff4f81"],
    ["cottoncandy", "Cotton Candy", "Fruit & candy", "#fdf4ff", "#f5e1ff", "#ff5fb0", "#3a2342", "#4cc9f0"],
    ["blueberry", "Blueberry", "Fruit & candy", "#121428", "#1c2040", "#6c7cff", "#eceeff", "#a78bfa"],
    ["grape", "Grape Soda", "Fruit & candy", "#1a0f24", "#29173a", "#b44cff", "#f6ecff", "#ff5fa2"],
    ["kiwi", "Kiwi", "Fruit & candy", "#151a0e", "#222a17", "#9bd34a", "#f2f8e6", "#c9a26b"],
    ["bubblegum", "Bubblegum", "Fruit & candy", "#1f0f1c", "#2e1729", "#ff6ec7", "#ffeefa", "#7afcff"],
    ["contrast", "High Contrast", "High contrast", "#000000", "#111111", "#ffff00", "#ffffff", "#00ffff"],
    ["contrastlight", "High Contrast Light", "High contrast", "#ffffff", "#eeeeee", "#0033cc", "#000000", "#9900cc"],
  ].map(([id, name, group, bg, surface, accent, ink, accent2]) => ({ id, name, group, bg, surface, accent, ink, accent2 }));

  const CUSTOM_KEYS = [
    ["bg", "Background"],
    ["surface", "Panels"],
    ["accent", "Accent"],
    ["accent2", "Second accent"],
    ["ink", "Text"],
  ];
  const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

  const colour = {
    channels(hex) {
      return [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
    },
    write(channels) {
      return "#" + channels.map((c) => Math.min(255, Math.max(0, Math.round(c))).toString(16).padStart(2, "0")).join("");
    },
    mix(a, b, t) {
      const from = colour.channels(a);
      const to = colour.channels(b);
      return colour.write(from.map((c, i) => c + (to[i] - c) * t));
    },
    luminance(hex) {
      const [r, g, b] = colour.channels(hex).map((c) => {
        const v = c / 255;
        return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    },
    contrast(a, b) {
      const la = colour.luminance(a);
      const lb = colour.luminance(b);
      return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
    },
    readable(value, background, toward) {
      let result = value;
      for (let step = 0; step < 12 && colour.contrast(result, background) < 4.5; step++) {
        result = colour.mix(result, toward, 0.12);
      }
      return result;
    },
  };

  const isLight = (theme) => colour.luminance(theme.bg) > 0.4;

  function themeVariables(theme) {
    const light = isLight(theme);
    const edge = light ? "#000000" : "#ffffff";
    const accent2 = theme.accent2 || theme.accent;
    const dark = "#14121a";
    return {
      "--bg": theme.bg,
      "--surface": theme.surface,
      "--surface2": colour.mix(theme.surface, theme.ink, 0.07),
      "--input": light ? colour.mix(theme.bg, "#ffffff", 0.7) : colour.mix(theme.bg, "#000000", 0.3),
      "--border": colour.mix(theme.surface, theme.ink, light ? 0.18 : 0.15),
      "--ink": theme.ink,
      "--muted": colour.readable(colour.mix(theme.ink, theme.bg, 0.38), theme.surface, edge),
      "--accent": theme.accent,
      "--accent2": accent2,
      "--accent-hover": colour.mix(theme.accent, edge, 0.14),
      "--accent-ink": colour.contrast("#ffffff", theme.accent) >= colour.contrast(dark, theme.accent) ? "#ffffff" : dark,
      "--accent-text": colour.readable(theme.accent, theme.surface, edge),
    };
  }

  function paint(element, theme) {
    for (const [name, value] of Object.entries(themeVariables(theme))) element.style.setProperty(name, value);
  }

  const themes = {
    cards: new Map(),
    pickers: {},

    storedCustom() {
      try {
        const value = JSON.parse(storage.get("vantorelle-theme-custom"));
        if (!isObject(value)) return null;
        for (const [key] of CUSTOM_KEYS) if (typeof value[key] !== "string" || !HEX_COLOUR.test(value[key])) return null;
        return value;
      } catch {
        return null;
      }
    },

    customTheme() {
      const theme = { id: "custom", name: "Custom", group: "Custom" };
      for (const [key] of CUSTOM_KEYS) theme[key] = themes.pickers[key].input.value;
      return theme;
    },

    apply(theme) {
      const root = document.documentElement;
      paint(root, theme);
      root.style.colorScheme = isLight(theme) ? "light" : "dark";
      root.dataset.theme = theme.id;
      storage.set("vantorelle-theme", theme.id);
      for (const [id, card] of themes.cards) {
        card.classList.toggle("selected", id === theme.id);
        card.setAttribute("aria-pressed", String(id === theme.id));
      }
      if (theme.id !== "custom") themes.fill(theme);
      $("custom-theme").classList.toggle("selected", theme.id === "custom");
      document.dispatchEvent(new Event("vantorelle-theme"));
    },

    fill(theme) {
      for (const [key] of CUSTOM_KEYS) {
        const picker = themes.pickers[key];
        picker.input.value = theme[key] || theme.accent;
        picker.value.textContent = picker.input.value;
      }
      themes.checkWarning();
    },

    checkWarning() {
      const theme = themes.customTheme();
      const problems = [];
      if (colour.contrast(theme.ink, theme.bg) < 4.5 || colour.contrast(theme.ink, theme.surface) < 4.5)
        problems.push("text is hard to read on the background or panels");
      if (colour.contrast(theme.accent, theme.surface) < 1.6) problems.push("the accent barely stands out from the panels");
      const line = $("custom-warning");
      line.textContent = problems.length ? "Heads up: " + problems.join(", and ") + "." : "";
      show(line, problems.length > 0);
    },

    useCustom() {
      const theme = themes.customTheme();
      const stored = {};
      for (const [key] of CUSTOM_KEYS) stored[key] = theme[key];
      storage.set("vantorelle-theme-custom", JSON.stringify(stored));
      themes.apply(theme);
    },

    buildPicker() {
      const picker = $("theme-picker");
      const groups = [];
      for (const theme of THEMES) if (!groups.includes(theme.group)) groups.push(theme.group);
      for (const group of groups) {
        const heading = document.createElement("h4");
        heading.textContent = group;
        const grid = document.createElement("div");
        grid.className = "theme-grid";
        for (const theme of THEMES.filter((t) => t.group === group)) grid.append(themes.card(theme));
        picker.append(heading, grid);
      }
      const pickers = $("custom-pickers");
      for (const [key, label] of CUSTOM_KEYS) {
        const wrapper = document.createElement("label");
        wrapper.className = "colour-picker";
        const name = document.createElement("span");
        name.textContent = label;
        const input = document.createElement("input");
        input.type = "color";
        input.id = "custom-" + key;
        const value = document.createElement("code");
        wrapper.append(name, input, value);
        pickers.append(wrapper);
        themes.pickers[key] = { input, value };
        input.addEventListener("input", () => {
          value.textContent = input.value;
          themes.checkWarning();
          themes.useCustom();
        });
      }
      $("custom-apply").addEventListener("click", () => themes.useCustom());
    },

    card(theme) {
      const card = document.createElement("button");
      card.type = "button";
      card.className = "theme-card";
      card.dataset.themeId = theme.id;
      card.setAttribute("aria-label", theme.name + " theme");
      paint(card, theme);
      const preview = document.createElement("span");
      preview.className = "theme-preview";
      const line = document.createElement("span");
      line.className = "theme-line";
      const shortLine = document.createElement("span");
      shortLine.className = "theme-line short";
      const badge = document.createElement("span");
      badge.className = "theme-badge";
      badge.textContent = "Go";
      preview.append(line, shortLine, badge);
      const name = document.createElement("span");
      name.className = "theme-name";
      name.textContent = theme.name;
      card.append(preview, name);
      card.addEventListener("click", () => themes.apply(theme));
      themes.cards.set(theme.id, card);
      return card;
    },

    start() {
      themes.buildPicker();
      const id = storage.get("vantorelle-theme");
      const custom = themes.storedCustom();
      if (id === "custom" && custom) {
        themes.fill(custom);
        themes.apply(themes.customTheme());
        return;
      }
      themes.apply(THEMES.find((t) => t.id === id) || THEMES[0]);
      if (custom) themes.fill(custom);
    },
  };

  // ---------------------------------------------------------------- dashboard and feed

  const FEED_LIMIT = 80;

  function notice(message) {
    $("source-detail").textContent = message;
  }

  function renderFeeds() {
    for (const list of document.querySelectorAll("[data-feed]")) {
      const rows = state.feed.map((entry) => {
        const row = document.createElement("li");
        row.textContent = entry.time + "  " + entry.line;
        return row;
      });
      if (rows.length === 0) {
        const empty = document.createElement("li");
        empty.className = "feed-empty";
        empty.textContent = list.dataset.empty || "";
        rows.push(empty);
      }
      list.replaceChildren(...rows);
    }
  }

  function feed(line) {
    state.feed.unshift({ time: new Date().toLocaleTimeString(), line });
    if (state.feed.length > FEED_LIMIT) state.feed.length = FEED_LIMIT;
    renderFeeds();
  }

  function viewerName(user) {
    if (typeof user === "string") return user;
    const record = asObject(user);
    return text(record.nickname) || text(record.uniqueId) || "Viewer";
  }

  // Counts from the relay that are not finite numbers must never turn the counter into NaN.
  const finite = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

  function onLiveEvent(message) {
    const event = asObject(message.event);
    state.events += 1;
    $("events-count").textContent = String(state.events);
    const kind = text(event.kind);
    if (kind === "gift") {
      const diamonds = finite(event.diamondCount, 0);
      const repeat = finite(event.repeatCount, 1) || 1;
      state.diamonds += diamonds * repeat;
      $("diamonds-count").textContent = state.diamonds.toLocaleString();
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

  function onAction(message) {
    const action = asObject(message.action);
    state.actions += 1;
    $("actions-count").textContent = String(state.actions);
    feed("Action · " + (text(action.type) || "game command"));
    if (typeof window.VantorellePlaySound === "function") {
      window.VantorellePlaySound(action.sound, action.soundVolume, action.soundAsset);
    }
  }

  function onSourceStatus(message) {
    const connected = message.connected === true;
    state.source = connected ? (message.source === "mock" ? "Test mode" : "Live") : "Offline";
    $("source-count").textContent = state.source;
    const pill = $("source-pill");
    pill.textContent = state.source;
    pill.classList.toggle("live", state.source === "Live");
    pill.classList.toggle("test", state.source === "Test mode");
    pill.classList.toggle("offline", state.source === "Offline");
    notice(text(message.detail) || state.source);
  }

  function onControlError(message) {
    const error = text(message.error) || "The command could not be completed.";
    notice(error);
    feed("Error: " + error);
  }

  const HANDLE = /^[A-Za-z0-9._]{2,24}$/;

  function goLive() {
    let handle = $("handle").value.trim();
    if (handle.startsWith("@")) handle = handle.slice(1);
    if (!HANDLE.test(handle)) {
      notice("Enter a valid TikTok username.");
      return;
    }
    state.liveHandle = handle;
    state.testMode = false;
    send({ type: "connect", username: handle });
  }

  function startTestMode() {
    state.testMode = true;
    state.liveHandle = "";
    send({ type: "use-mock" });
  }

  function disconnectSource() {
    state.testMode = false;
    state.liveHandle = "";
    send({ type: "disconnect" });
  }

  // ---------------------------------------------------------------- games library and now playing

  const ARENA_POLL_MS = 2000;
  const CATALOG_REFRESH_MS = 60000;
  const SENT_MARK_MS = 500;
  const DEFAULT_TEST_NAME = "Vantorelle";

  // The arena game's two settings. The game server keeps them only in memory, so the page
  // remembers them and puts them back whenever the server reports something else.
  const SETTINGS = [
    {
      key: "safeHp",
      field: "safe-hp",
      storageKey: "vantorelle-safe-hp",
      min: 1000,
      max: 16000000,
      fallback: 1000000,
      presets: [
        ["100K", 100000],
        ["500K", 500000],
        ["1M", 1000000],
        ["5M", 5000000],
        ["16M", 16000000],
      ],
      range: "a whole number from 1,000 to 16,000,000",
      confirmation: (value) => "Safe health set to " + value.toLocaleString() + ".",
    },
    {
      key: "matchMinutes",
      field: "match-min",
      storageKey: "vantorelle-match-minutes",
      min: 5,
      max: 45,
      fallback: 5,
      presets: [5, 10, 15, 20, 30, 45].map((minutes) => [String(minutes), minutes]),
      range: "a whole number of minutes from 5 to 45",
      confirmation: (value) => "Matches last " + value + " minutes, starting with the next one.",
    },
  ];

  const gameTitle = (game) => text(game.title) || text(game.id);
  const gameLine = (game) => text(game.tagline) || text(game.description);
  const isArena = (game) => game.kind === "emulator";

  function gridNote(message) {
    const note = document.createElement("p");
    note.className = "grid-note";
    note.textContent = message;
    return note;
  }

  const games = {
    // Cover elements by game id and cover version: made once, moved by every rebuild, so a
    // search or a refresh never downloads a picture again.
    covers: new Map(),

    coverFallback() {
      const block = document.createElement("div");
      block.className = "game-cover-fallback";
      block.setAttribute("aria-hidden", "true");
      block.textContent = "✦";
      return block;
    },

    cover(game) {
      const id = text(game.id);
      if (id === "") return games.coverFallback();
      const key = JSON.stringify([id, state.coverVersion]);
      const cached = games.covers.get(key);
      if (cached) return cached;
      const image = document.createElement("img");
      image.className = "game-cover";
      image.alt = gameTitle(game) + " cover";
      image.decoding = "async";
      // A cover is fetched once its card is about to be seen, not while the view is hidden.
      image.loading = "lazy";
      image.addEventListener(
        "error",
        () => {
          const block = games.coverFallback();
          if (image.isConnected) image.replaceWith(block);
          games.covers.set(key, block);
        },
        { once: true },
      );
      image.src = "/api/games/" + encodeURIComponent(id) + "/cover?v=" + state.coverVersion;
      games.covers.set(key, image);
      return image;
    },

    // Covers of an older version are never asked for again.
    dropOldCovers() {
      for (const key of games.covers.keys()) {
        if (JSON.parse(key)[1] !== state.coverVersion) games.covers.delete(key);
      }
    },

    card(game, placed) {
      // A game listed twice still gets a cover on both cards: an element stands in one place only.
      let cover = games.cover(game);
      if (placed.has(cover)) cover = cover.cloneNode(true);
      placed.add(cover);
      const card = document.createElement("article");
      card.className = "panel game-card";
      card.dataset.gameId = text(game.id);
      const body = document.createElement("div");
      body.className = "game-card-body";
      const badge = document.createElement("span");
      badge.className = "pill game-badge";
      badge.textContent = text(game.genre) || text(game.kind) || "Game";
      const title = document.createElement("h3");
      title.textContent = gameTitle(game);
      const line = document.createElement("p");
      line.className = "muted";
      line.textContent = gameLine(game);
      const button = document.createElement("button");
      button.type = "button";
      if (game.playable === true) {
        button.className = "primary";
        button.textContent = "Play game";
        button.addEventListener("click", () => play(game));
      } else {
        button.className = "secondary";
        button.textContent = "Coming soon…";
        button.disabled = true;
      }
      body.append(badge, title, line, button);
      card.append(cover, body);
      return card;
    },

    render() {
      games.dropOldCovers();
      const search = $("game-search").value.trim().toLowerCase();
      const matches = state.games
        .map(asObject)
        .filter((game) => [text(game.title), text(game.description), text(game.genre)].join(" ").toLowerCase().includes(search));
      $("game-count").textContent = matches.length + " games";
      const grid = $("game-grid");
      if (matches.length === 0) grid.replaceChildren(gridNote("No games match your search."));
      else {
        const placed = new Set();
        grid.replaceChildren(...matches.map((game) => games.card(game, placed)));
      }
    },

    showFailure(message) {
      if (state.games.length === 0) $("game-grid").replaceChildren(gridNote(message));
    },

    // The catalogue is a list of games, or an object whose `games` member is that list.
    async load() {
      const response = await fetch("/api/catalog", { cache: "no-store" });
      if (response.status !== 200) throw new Error("Game catalog unavailable.");
      const value = await readJson(response);
      const list = Array.isArray(value) ? value : Array.isArray(asObject(value).games) ? value.games : [];
      const signature = JSON.stringify(list);
      if (signature === state.gamesSignature) return;
      state.games = list;
      state.gamesSignature = signature;
      games.render();
      raise("vantorelle:catalog");
    },

    // ---- the running game

    setTitles(game) {
      $("selected-name").textContent = gameTitle(game);
      $("selected-description").textContent = gameLine(game);
      $("playing-title").textContent = gameTitle(game);
      $("playing-subtitle").textContent = text(game.tagline);
    },

    showTools(visible) {
      show($("playing-tools"), visible);
      show($("playing-empty"), !visible);
    },

    // Resolves to the launch reply's data, or null after the failure went to the notice line.
    async launch(game) {
      try {
        const reply = await request("POST", "/api/games/" + encodeURIComponent(text(game.id)) + "/launch");
        if (reply.status !== 200) throw new Error(errorText(reply.data, "Launch failed (" + reply.status + ")"));
        return reply.data;
      } catch (failure) {
        notice(failureText(failure));
        return null;
      }
    },

    select(game) {
      state.selected = game;
      send({ type: "select-game", game: text(game.id) });
      games.setTitles(game);
    },

    stop() {
      arena.stopPolling();
      show($("emulator-panel"), false);
      const frame = $("game-frame");
      frame.src = "about:blank";
      show(frame, true);
      fetch("/api/games/stop", { method: "POST", cache: "no-store" }).catch(() => {});
      state.selected = null;
      games.showTools(false);
      $("playing-empty").textContent = "Open the Games page and choose a playable game.";
      $("playing-title").textContent = "No game selected";
      $("playing-subtitle").textContent = "Choose a browser game from your library.";
      games.renderActions();
    },

    reload() {
      const game = state.selected;
      if (!game) return;
      if (isArena(game)) {
        play(game);
        return;
      }
      const frame = $("game-frame");
      const address = frame.getAttribute("src");
      if (address) frame.src = address;
    },

    async fullscreen() {
      if (!state.selected) return;
      try {
        await $("game-stage").requestFullscreen();
      } catch (failure) {
        notice("Fullscreen unavailable: " + failureText(failure));
      }
    },

    // ---- test actions

    testName() {
      return $("test-name").value.trim() || DEFAULT_TEST_NAME;
    },

    actionButton(entry) {
      const id = text(entry.id);
      const button = document.createElement("button");
      button.type = "button";
      button.className = "secondary action-button";
      button.textContent = text(entry.label) || id;
      button.addEventListener("click", () => {
        const action = { type: id };
        for (const [name, value] of Object.entries(asObject(entry.fields))) if (name !== "type") action[name] = value;
        if (!send({ type: "test-action", name: games.testName(), action })) return;
        button.classList.add("sent");
        setTimeout(() => button.classList.remove("sent"), SENT_MARK_MS);
      });
      return button;
    },

    resetButton() {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "danger action-button";
      button.textContent = "Reset progress";
      button.addEventListener("click", async () => {
        const confirmed = await dialog(
          "Reset Tumblo progress?",
          "Tumblo goes back to the first level and its saved progress is erased. This cannot be undone.",
          "Reset progress",
          "Cancel",
          true,
        );
        if (!confirmed) return;
        button.disabled = true;
        try {
          const reply = await request("POST", "/api/games/tumblo/reset?name=qorva%20test");
          if (reply.status !== 200) throw new Error(errorText(reply.data, "Reset failed (" + reply.status + ")"));
          feed("Tumblo reset requested");
        } catch (failure) {
          const message = failureText(failure);
          notice(message);
          feed("Reset error · " + message);
        } finally {
          button.disabled = false;
        }
      });
      return button;
    },

    renderActions() {
      const game = state.selected;
      const buttons = $("action-buttons");
      if (!game) {
        $("action-context").textContent = "Select a game first.";
        buttons.replaceChildren();
        return;
      }
      $("action-context").textContent = gameTitle(game) + " · Send an action to the running game.";
      const entries = (Array.isArray(game.actions) ? game.actions : []).map(asObject).filter((entry) => text(entry.id) !== "");
      const children = entries.map(games.actionButton);
      if (game.id === "tumblo") children.push(games.resetButton());
      if (children.length === 0) {
        const note = document.createElement("p");
        note.className = "muted";
        note.textContent = "This game has no manual test actions.";
        children.push(note);
      }
      buttons.replaceChildren(...children);
    },

    startTestName() {
      const field = $("test-name");
      const remembered = (storage.get("vantorelle-test-name") || "").trim();
      if (remembered) field.value = remembered.slice(0, 20);
      field.addEventListener("change", () => {
        if (field.value.trim() === "") field.value = DEFAULT_TEST_NAME;
        storage.set("vantorelle-test-name", field.value.trim());
      });
    },
  };

  async function playWeb(game) {
    arena.stopPolling();
    show($("emulator-panel"), false);
    show($("game-frame"), true);
    const reply = await games.launch(game);
    if (!reply) return;
    const launchPath = text(reply.launchPath);
    if (!launchPath.startsWith("/api/play/")) {
      notice("Invalid game launch response.");
      return;
    }
    games.select(game);
    games.showTools(true);
    $("game-frame").src = launchPath;
    games.renderActions();
    showPage("playing");
  }

  async function playArena(game) {
    if (!(await games.launch(game))) return;
    games.select(game);
    const frame = $("game-frame");
    frame.src = "about:blank";
    show(frame, false);
    show($("emulator-panel"), true);
    show($("emulator-error"), false);
    show($("emulator-retry"), false);
    games.showTools(true);
    games.renderActions();
    showPage("playing");
    arena.startPolling(game);
  }

  function play(game) {
    (isArena(game) ? playArena(game) : playWeb(game)).catch((failure) => console.error(failure));
  }

  // ---------------------------------------------------------------- arena panel

  const arena = {
    timer: null,
    // Raised at every stop, so that a status asked for before it is not shown after it.
    generation: 0,
    asking: false,
    // Per setting: the remembered value and whether a request for it is still running.
    values: {},
    sending: {},

    stopPolling() {
      if (arena.timer !== null) clearInterval(arena.timer);
      arena.timer = null;
      arena.generation += 1;
      arena.asking = false;
    },

    startPolling(game) {
      arena.stopPolling();
      const id = text(game.id);
      const generation = arena.generation;
      const tick = async () => {
        if (!state.selected || state.selected.id !== id) {
          arena.stopPolling();
          return;
        }
        // A slow game server must not pile up status requests; the next tick asks again.
        if (arena.asking) return;
        arena.asking = true;
        try {
          const reply = await request("GET", "/api/games/" + encodeURIComponent(id) + "/status");
          if (generation === arena.generation && reply.status === 200) arena.showStatus(reply.data);
        } catch {
          // Silent: the next tick asks again.
        } finally {
          if (generation === arena.generation) arena.asking = false;
        }
      };
      tick();
      arena.timer = setInterval(tick, ARENA_POLL_MS);
    },

    showStatus(status) {
      const setup = asObject(status.setup);
      const setupError = text(setup.error);
      $("emulator-step").textContent = setupError ? "Could not start the game" : text(setup.step) || "Getting ready…";

      const progress = typeof setup.progress === "number" && Number.isFinite(setup.progress) ? setup.progress : null;
      const bar = $("emulator-bar");
      const sliding = setup.busy === true && progress === null;
      $("emulator-progress").classList.toggle("busy", sliding);
      if (sliding) bar.style.width = "";
      else {
        const percent = progress !== null ? Math.round(progress * 100) : setup.ready === true ? 100 : 0;
        bar.style.width = Math.min(100, Math.max(0, percent)) + "%";
      }

      let errorLine = setupError;
      show($("emulator-retry"), setupError !== "");
      const server = status.server;
      if (isObject(server) && text(server.error) !== "") {
        show($("emulator-match"), false);
        errorLine = server.error;
      } else if (isObject(server)) {
        arena.showMatch(server);
        arena.restoreSettings(server);
      }
      $("emulator-error").textContent = errorLine;
      show($("emulator-error"), errorLine !== "");
    },

    showMatch(server) {
      show($("emulator-match"), true);
      $("emulator-game").textContent = server.online === true ? text(server.name) || "Online" : "Not connected yet";
      $("emulator-state").textContent =
        server.ready === true
          ? "Heist running"
          : server.inMatch === true && server.heist === true
            ? "Starting…"
            : server.inMatch === true
              ? "Not Heist"
              : "In the lobby";
      const count = (value) => String(finite(value, 0));
      $("emulator-robots").textContent = count(server.robots);
      $("emulator-queued").textContent = count(server.queued);
    },

    // Only a number that differs counts: a status without the settings must not cost a
    // game-server call at every poll.
    restoreSettings(server) {
      for (const setting of SETTINGS) {
        const reported = server[setting.key];
        if (typeof reported === "number" && reported !== arena.values[setting.key]) arena.send(setting, false);
      }
    },

    remembered(setting) {
      const stored = storage.get(setting.storageKey);
      const value = stored === null || stored.trim() === "" ? NaN : Number(stored);
      return arena.inRange(setting, value) ? value : setting.fallback;
    },

    inRange: (setting, value) => Number.isInteger(value) && value >= setting.min && value <= setting.max,

    note(setting, message, bad) {
      const note = $(setting.field + "-note");
      note.textContent = message;
      note.classList.toggle("bad", bad);
    },

    showValue(setting, value) {
      $(setting.field).value = String(value);
      for (const button of $(setting.field + "-presets").children) {
        const chosen = Number(button.dataset.value) === value;
        button.classList.toggle("chosen", chosen);
        button.setAttribute("aria-pressed", String(chosen));
      }
    },

    apply(setting, raw) {
      const textValue = String(raw).trim();
      const value = textValue === "" ? NaN : Number(textValue);
      if (!arena.inRange(setting, value)) {
        arena.note(setting, "Enter " + setting.range + ".", true);
        return;
      }
      arena.values[setting.key] = value;
      storage.set(setting.storageKey, String(value));
      arena.showValue(setting, value);
      arena.send(setting, true);
    },

    async send(setting, byUser) {
      if (arena.sending[setting.key]) return;
      arena.sending[setting.key] = true;
      const value = arena.values[setting.key];
      let failure = "";
      try {
        const reply = await request("POST", "/api/games/qorva-stars/settings", { [setting.key]: value });
        if (reply.status !== 200) failure = errorText(reply.data, "The game server did not accept the change.");
      } catch {
        failure = "The game server did not accept the change.";
      } finally {
        arena.sending[setting.key] = false;
      }
      if (!byUser) return;
      if (failure) arena.note(setting, failure, true);
      else arena.note(setting, setting.confirmation(value), false);
    },

    start() {
      for (const setting of SETTINGS) {
        const presets = $(setting.field + "-presets");
        for (const [label, value] of setting.presets) {
          const button = document.createElement("button");
          button.type = "button";
          button.className = "secondary small preset";
          button.dataset.value = String(value);
          button.textContent = label;
          button.addEventListener("click", () => arena.apply(setting, String(value)));
          presets.append(button);
        }
        const field = $(setting.field);
        field.addEventListener("keydown", (event) => {
          if (event.key !== "Enter") return;
          event.preventDefault();
          arena.apply(setting, field.value);
        });
        $(setting.field + "-apply").addEventListener("click", () => arena.apply(setting, field.value));
        arena.values[setting.key] = arena.remembered(setting);
        arena.showValue(setting, arena.values[setting.key]);
      }
    },
  };

  function startGamesViews() {
    arena.start();
    games.startTestName();
    $("game-search").addEventListener("input", () => games.render());
    $("game-stop").addEventListener("click", () => games.stop());
    $("game-reload").addEventListener("click", () => games.reload());
    $("game-fullscreen").addEventListener("click", () => games.fullscreen());
    $("exit-fullscreen").addEventListener("click", () => {
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    });
    document.addEventListener("fullscreenchange", () => show($("exit-fullscreen"), document.fullscreenElement !== null));
    $("emulator-retry").addEventListener("click", () => {
      if (state.selected && isArena(state.selected)) play(state.selected);
    });
    setInterval(() => {
      if (state.account && state.link === "online") loadGames();
    }, CATALOG_REFRESH_MS);
  }

  // Loads that overlap share one request; a fresh one (the catalogue changed) waits for it and
  // then asks again.
  let gamesLoading = null;

  function loadGames(fresh = false) {
    if (gamesLoading && fresh) {
      return gamesLoading.then(() => {
        state.gamesSignature = undefined;
        return loadGames();
      });
    }
    if (gamesLoading) return gamesLoading;
    gamesLoading = games
      .load()
      .catch((failure) => games.showFailure(failureText(failure)))
      .finally(() => {
        gamesLoading = null;
      });
    return gamesLoading;
  }

  // ---------------------------------------------------------------- connection status and banners

  function setConnection(connected, label) {
    $("connection-dot").classList.toggle("connected", connected);
    $("connection-label").textContent = label || (connected ? "Vantorelle connected" : "Connecting…");
  }

  function setLinkBanner(message, warning) {
    const banner = $("link-banner");
    banner.textContent = message;
    banner.classList.toggle("warning", warning);
    show(banner, true);
  }

  function hideLinkBanner() {
    show($("link-banner"), false);
  }

  // ---------------------------------------------------------------- offline lock

  const OFFLINE_GRACE_MS = 4000;
  const RETRY_PAUSE_MS = 3000;
  let offlineTimer = null;

  function scheduleOfflineLock(detail) {
    $("offline-detail").textContent = detail === "" || /^connecting/i.test(detail) ? "" : detail;
    if (offlineTimer !== null || isShown($("offline-lock"))) return;
    offlineTimer = setTimeout(() => {
      offlineTimer = null;
      if (state.link === "online" || !isShown($("studio"))) return;
      show($("offline-lock"), true);
      $("offline-retry").focus();
    }, OFFLINE_GRACE_MS);
  }

  function cancelOfflineLock() {
    if (offlineTimer !== null) clearTimeout(offlineTimer);
    offlineTimer = null;
    show($("offline-lock"), false);
  }

  async function retryRelay() {
    const button = $("offline-retry");
    button.disabled = true;
    button.textContent = "Connecting…";
    try {
      await fetch("/api/relay/retry", { method: "POST", cache: "no-store" });
    } catch {
      // A lost local host shows itself through the socket; Retry stays quiet.
    }
    setTimeout(() => {
      button.disabled = false;
      button.textContent = "Retry";
    }, RETRY_PAUSE_MS);
  }

  // ---------------------------------------------------------------- link state

  let signedOutShown = false;
  let checkingSession = false;

  function applyLink(link) {
    const record = asObject(link);
    const name = text(record.state) || "connecting";
    const detail = text(record.detail);
    state.link = name;
    if (name === "online") {
      hideLinkBanner();
      setConnection(true, "Vantorelle connected");
      cancelOfflineLock();
      if (state.games.length === 0) {
        state.gamesSignature = undefined;
        loadGames();
      }
      raise("vantorelle:online");
      return;
    }
    if (name === "offline" || name === "connecting") scheduleOfflineLock(detail);
    else cancelOfflineLock();
    setConnection(false, name === "offline" ? "Reconnecting…" : name === "refused" ? "Connection refused" : "Connecting…");
    if (name === "refused") setLinkBanner("Vantorelle refused this session: " + detail, false);
    else if (name === "offline") setLinkBanner(detail || "Reconnecting to Vantorelle…", true);
    else hideLinkBanner();
    if (name === "signed-out") checkSession();
  }

  // A link that reports signed-out without a signed-out message (an expired session) would
  // otherwise leave the studio reconnecting for ever: ask whether the session still stands.
  async function checkSession() {
    if (!state.account || checkingSession || signedOutShown) return;
    checkingSession = true;
    try {
      const reply = await fetch("/api/account", { cache: "no-store" });
      if (reply.status !== 200 && state.account) showSignedOut("");
    } catch {
      // The local host is unreachable; the socket's own reconnect covers that.
    } finally {
      checkingSession = false;
    }
  }

  async function showSignedOut(reason) {
    if (signedOutShown) return;
    signedOutShown = true;
    await dialog("You have been signed out", reason || "Your session ended. Please sign in again.", "Sign in again", "", false, "↩");
    window.location.reload();
  }

  // ---------------------------------------------------------------- availability: app lock and update banner

  let pageVersion = "1.0.0";
  const VERSION = /^\d+\.\d+\.\d+$/;

  function isNewer(version, than) {
    if (typeof version !== "string" || !VERSION.test(version) || !VERSION.test(than)) return false;
    const a = version.split(".").map(BigInt);
    const b = than.split(".").map(BigInt);
    for (let i = 0; i < 3; i++) {
      if (a[i] !== b[i]) return a[i] > b[i];
    }
    return false;
  }

  function runUpdateBanner(record) {
    const banner = $("update-banner");
    const url = text(record.url);
    if (!isNewer(record.version, pageVersion) || !url.startsWith("https://")) {
      show(banner, false);
      return;
    }
    $("update-message").textContent = "Update available: v" + record.version + " (installed v" + pageVersion + ")";
    $("update-link").href = url;
    show(banner, true);
  }

  async function checkUpdate() {
    try {
      const response = await fetch("/api/update", { cache: "no-store" });
      if (response.status !== 200) return;
      const reply = asObject(await readJson(response));
      if (typeof reply.current === "string" && VERSION.test(reply.current)) pageVersion = reply.current;
      const update = asObject(state.availability.update);
      runUpdateBanner(update.version ? update : reply);
    } catch {
      // The update check is a courtesy; a failure shows nothing.
    }
  }

  function applyAvailability() {
    const maintenance = asObject(state.availability.maintenance);
    const update = asObject(state.availability.update);
    const wasLocked = state.locked;
    state.locked = maintenance.enabled === true || update.required === true;
    show($("app-lock"), state.locked);
    if (update.version) runUpdateBanner(update);
    if (!state.locked) return;
    const needsUpdate = update.required === true || maintenance.template === "update";
    $("app-lock-title").textContent = needsUpdate ? "Update required" : "Vantorelle is under maintenance";
    $("app-lock-text").textContent =
      update.required === true
        ? "This version of Vantorelle is no longer supported. Install the latest version to continue."
        : text(maintenance.message) || "Vantorelle is temporarily unavailable. Please try again later.";
    const address = text(update.url) || text(maintenance.updateUrl);
    const download = $("app-lock-download");
    // Only a secure address ever becomes a link: anything else (javascript:, http:) is dropped.
    if (address.startsWith("https://")) download.href = address;
    else download.removeAttribute("href");
    show(download, needsUpdate && address.startsWith("https://"));
    if (!wasLocked) {
      if (state.selected) games.stop();
      state.liveHandle = "";
      state.testMode = false;
    }
  }

  // ---------------------------------------------------------------- dialog

  let closeDialog = null;

  function dialog(title, body = "", ok = "OK", cancel = "Cancel", danger = false, icon = "!") {
    if (closeDialog) closeDialog(false);
    const backdrop = $("vt-dialog");
    const okButton = $("vt-dialog-ok");
    const cancelButton = $("vt-dialog-cancel");
    $("vt-dialog-title").textContent = title;
    $("vt-dialog-text").textContent = body;
    $("vt-dialog-icon").textContent = icon;
    $("vt-dialog-icon").classList.toggle("danger", danger);
    okButton.textContent = ok;
    okButton.className = danger ? "danger" : "primary";
    cancelButton.textContent = cancel;
    show(cancelButton, cancel !== "");
    show(backdrop, true);
    okButton.focus();
    return new Promise((resolve) => {
      const onOk = () => finish(true);
      const onCancel = () => finish(false);
      const onBackdrop = (event) => {
        if (event.target === backdrop && cancel !== "") finish(false);
      };
      const onKey = (event) => {
        if (event.key !== "Enter" && event.key !== "Escape") return;
        event.preventDefault();
        event.stopPropagation();
        finish(event.key === "Enter");
      };
      function finish(result) {
        closeDialog = null;
        okButton.removeEventListener("click", onOk);
        cancelButton.removeEventListener("click", onCancel);
        backdrop.removeEventListener("click", onBackdrop);
        document.removeEventListener("keydown", onKey, true);
        show(backdrop, false);
        resolve(result);
      }
      okButton.addEventListener("click", onOk);
      cancelButton.addEventListener("click", onCancel);
      backdrop.addEventListener("click", onBackdrop);
      document.addEventListener("keydown", onKey, true);
      closeDialog = finish;
    });
  }

  // ---------------------------------------------------------------- views

  const TITLES = {
    dashboard: "Dashboard",
    games: "Games",
    playing: "Now playing",
    creative: "Actions & overlays",
    settings: "Settings",
  };

  function showPage(name) {
    const view = name === "actions" ? "playing" : name;
    if (!Object.hasOwn(TITLES, view)) return;
    for (const page of Object.keys(TITLES)) show($("page-" + page), page === view);
    for (const element of document.querySelectorAll("[data-page]")) {
      const active = element.dataset.page === view || (element.dataset.page === "actions" && view === "playing");
      element.classList.toggle("active", active);
      if (active) element.setAttribute("aria-current", "page");
      else element.removeAttribute("aria-current");
    }
    $("page-title").textContent = TITLES[view];
    if (view === "creative") raise("vantorelle:creative");
    if (view === "games" && state.account) loadGames();
  }

  // ---------------------------------------------------------------- session socket

  const RECONNECT_MS = 3000;

  function send(message) {
    const socket = state.socket;
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify(message));
      return true;
    }
    notice("The live session is reconnecting automatically. Try again shortly.");
    return false;
  }

  function closeSocket() {
    const socket = state.socket;
    state.socket = null;
    if (socket) socket.close();
  }

  function openSocket() {
    if (!state.account) return;
    closeSocket();
    const scheme = window.location.protocol === "https:" ? "wss://" : "ws://";
    const socket = new WebSocket(scheme + window.location.host + "/api/session");
    state.socket = socket;
    socket.addEventListener("message", (event) => {
      if (typeof event.data !== "string") return;
      try {
        dispatch(JSON.parse(event.data));
      } catch (failure) {
        console.error("session message dropped:", failure);
      }
    });
    socket.addEventListener("close", () => {
      if (state.socket !== socket) return;
      setConnection(false, "Connecting…");
      if (!state.account) return;
      setTimeout(() => {
        if (state.socket === socket && state.account) openSocket();
      }, RECONNECT_MS);
    });
    socket.addEventListener("error", () => {
      if (state.socket === socket) notice("Could not reach the live session. Check that the API is running.");
    });
  }

  function onWelcome(message) {
    // Only the members a welcome carries replace what is known: the local socket's own welcome
    // has none, and must not lift a maintenance lock on every reconnect.
    const availability = { ...state.availability };
    if (Object.hasOwn(message, "maintenance")) availability.maintenance = message.maintenance;
    if (Object.hasOwn(message, "update")) availability.update = message.update;
    state.availability = availability;
    applyAvailability();
    setConnection(true, "Vantorelle connected");
    if (state.locked) return;
    if (state.selected) send({ type: "select-game", game: state.selected.id });
    if (state.liveHandle) send({ type: "connect", username: state.liveHandle });
    else if (state.testMode) send({ type: "use-mock" });
  }

  function dispatch(message) {
    if (!isObject(message)) return;
    switch (message.type) {
      case "relay-status":
        applyLink(message.link);
        break;
      case "catalog-changed":
        state.coverVersion += 1;
        state.gamesSignature = undefined;
        loadGames(true);
        break;
      case "gifts-updated":
        raise("vantorelle:gifts-updated");
        break;
      case "signed-out":
        showSignedOut(text(message.reason));
        break;
      case "maintenance":
        state.availability = { ...state.availability, maintenance: message };
        applyAvailability();
        break;
      case "update-info":
        state.availability = { ...state.availability, update: message };
        applyAvailability();
        break;
      case "welcome":
        onWelcome(message);
        break;
      case "source-status":
        onSourceStatus(message);
        raise("vantorelle:source", message);
        break;
      case "control-error":
        if (message.locked !== true) onControlError(message);
        break;
      case "live-event":
        onLiveEvent(message);
        break;
      case "action":
        onAction(message);
        break;
      default:
        break;
    }
  }

  // ---------------------------------------------------------------- sign-in cards

  const CARDS = ["login-form", "signup-form", "verify-form", "forgot-form"];
  const ERRORS = ["login-error", "signup-error", "verify-error", "forgot-error"];
  let pendingEmail = "";

  function showCard(id, focus = true) {
    for (const card of CARDS) show($(card), card === id);
    for (const line of ERRORS) $(line).textContent = "";
    if (focus) {
      const first = $(id).querySelector("input:not([readonly])");
      if (first) first.focus();
    }
  }

  function showVerify(address, error) {
    pendingEmail = address;
    $("verify-address").textContent = address;
    $("verify-code").value = "";
    showCard("verify-form");
    $("verify-error").textContent = error;
  }

  // Runs a form step with its button disabled, whatever happens.
  async function busy(button, step) {
    button.disabled = true;
    try {
      await step();
    } finally {
      button.disabled = false;
    }
  }

  const LINK_POLL_MS = 400;
  const LINK_POLLS = 12;

  // The account summary, or null when it could not be read (network failure, not JSON).
  async function readAccount() {
    try {
      const reply = await request("GET", "/api/account");
      return reply.json ? reply : null;
    } catch {
      return null;
    }
  }

  async function signIn() {
    const email = $("email").value.trim();
    const error = $("login-error");
    let reply;
    try {
      reply = await request("POST", "/api/auth/login", {
        email,
        password: $("password").value,
        remember_me: $("remember-me").checked,
      });
    } catch {
      error.textContent = "Sign in failed.";
      return;
    }
    if (reply.status === 409) {
      $("password").value = "";
      showVerify(email, errorText(reply.data, ""));
      return;
    }
    if (reply.status !== 200) {
      error.textContent = errorText(reply.data, "Sign in failed.");
      return;
    }
    $("password").value = "";
    let account = await readAccount();
    for (let poll = 0; poll < LINK_POLLS && account && account.status === 200; poll++) {
      if (asObject(account.data.link).state !== "connecting") break;
      await sleep(LINK_POLL_MS);
      account = await readAccount();
    }
    if (!account || account.status !== 200) {
      error.textContent = "Sign in failed.";
      return;
    }
    enterStudio(account.data);
  }

  const codePoints = (value) => [...value].length;

  async function createAccount() {
    const emailField = $("signup-email");
    const email = emailField.value.trim();
    const password = $("signup-password").value;
    const error = $("signup-error");
    const check = [
      [!emailField.checkValidity() || email === "", "Enter a valid email address."],
      [codePoints(password) < 10, "Your password needs at least 10 characters."],
      [password !== $("signup-password2").value, "The two passwords do not match."],
      [!$("signup-terms").checked, "Please accept the Terms of Service and Privacy Policy."],
      [!$("signup-age").checked, "You must be 18 or older to use Vantorelle."],
    ].find(([failed]) => failed);
    if (check) {
      error.textContent = check[1];
      return;
    }
    error.textContent = "";
    const body = {
      email,
      password,
      acceptTerms: true,
      ageConfirmed: true,
      marketing: $("signup-marketing").checked,
    };
    const reply = await postForm(error, "/api/auth/register", body, "Could not create the account.");
    if (!reply) return;
    $("signup-password").value = "";
    $("signup-password2").value = "";
    $("email").value = email;
    showVerify(email, "");
  }

  async function confirmEmail() {
    const error = $("verify-error");
    const reply = await postForm(error, "/api/auth/verify-email", { email: pendingEmail, code: $("verify-code").value }, "That code did not work.");
    if (!reply) return;
    $("email").value = pendingEmail;
    showCard("login-form", false);
    $("login-intro").textContent = "Email confirmed. Sign in to continue.";
    $("password").focus();
  }

  async function resendCode() {
    let reply;
    try {
      reply = await request("POST", "/api/auth/resend-code", { email: pendingEmail });
    } catch {
      return;
    }
    $("verify-error").textContent =
      reply.status === 200 ? "A new code is on its way." : errorText(reply.data, "Could not send a new code.");
  }

  async function resetPassword() {
    const emailField = $("forgot-email");
    const email = emailField.value.trim();
    const error = $("forgot-error");
    const stepTwo = isShown($("forgot-step2"));
    if (!stepTwo) {
      if (email === "" || !emailField.checkValidity()) {
        error.textContent = "Enter a valid email address.";
        return;
      }
      const reply = await postForm(error, "/api/auth/forgot-password", { email }, "Could not send a code.");
      if (!reply) return;
      error.textContent = "";
      $("forgot-intro").textContent =
        "If that address has an account, a 6-digit code is on its way. Enter it with your new password.";
      show($("forgot-step2"), true);
      emailField.readOnly = true;
      $("forgot-submit").textContent = "Set new password";
      $("forgot-code").focus();
      return;
    }
    const password = $("forgot-password").value;
    if (codePoints(password) < 10) {
      error.textContent = "Your new password needs at least 10 characters.";
      return;
    }
    const reply = await postForm(error, "/api/auth/reset-password", { email, code: $("forgot-code").value, password }, "That code did not work.");
    if (!reply) return;
    $("forgot-password").value = "";
    $("forgot-code").value = "";
    show($("forgot-step2"), false);
    emailField.readOnly = false;
    $("forgot-submit").textContent = "Send code";
    $("email").value = email;
    showCard("login-form");
    $("login-intro").textContent = "Password changed. Sign in with your new password.";
  }

  // ---------------------------------------------------------------- account panel and deletion

  async function loadAccountPanel() {
    const status = $("account-status");
    try {
      const reply = await request("GET", "/api/account");
      if (reply.status !== 200) throw new Error("Account details unavailable.");
      $("account-display").textContent = text(reply.data.displayName);
      $("account-email").textContent = text(reply.data.email);
      $("account-identity").textContent = text(reply.data.serverIdentity)
        ? "Server identity verified (fingerprint " + reply.data.serverIdentity + ")"
        : "Development build: server identity is not pinned.";
      status.textContent = "";
      applyLink(reply.data.link);
    } catch (failure) {
      status.textContent = failureText(failure);
    }
  }

  function showDeletion(deleteAfter) {
    const when = Number(deleteAfter);
    const date = new Date(when);
    const scheduled = deleteAfter !== null && Number.isFinite(when) && when > 0 && !Number.isNaN(date.getTime());
    if (scheduled) $("deletion-date").textContent = date.toLocaleString();
    show($("deletion-banner"), scheduled);
    show($("delete-details"), !scheduled);
  }

  async function loadDeletionStatus() {
    try {
      const reply = await request("GET", "/api/account/deletion");
      if (reply.status === 200) showDeletion(reply.data.deleteAfter);
    } catch {
      // The panel stays as it is; the deletion status is read again at the next sign-in.
    }
  }

  async function requestDeletion() {
    const error = $("delete-error");
    const password = $("delete-password");
    try {
      const reply = await request("POST", "/api/account/deletion/request", { password: password.value });
      if (reply.status !== 200) {
        error.textContent = errorText(reply.data, "Could not start the deletion.");
        return;
      }
      error.textContent = "";
      show($("delete-step1"), false);
      show($("delete-step2"), true);
      $("delete-code").focus();
    } catch (failure) {
      error.textContent = failureText(failure);
    } finally {
      password.value = "";
    }
  }

  async function confirmDeletion() {
    const error = $("delete-error");
    const reply = await postForm(error, "/api/account/deletion/confirm", { code: $("delete-code").value }, "That code did not work.");
    if (!reply) return;
    error.textContent = "";
    $("delete-code").value = "";
    show($("delete-step2"), false);
    show($("delete-step1"), true);
    $("delete-details").open = false;
    showDeletion(reply.data.deleteAfter);
  }

  async function cancelDeletion() {
    const error = $("cancel-deletion-error");
    error.textContent = "";
    let reply;
    try {
      reply = await request("POST", "/api/account/deletion/cancel", {});
    } catch {
      return;
    }
    if (reply.status !== 200) {
      error.textContent = errorText(reply.data, "Could not cancel. Try again.");
      return;
    }
    show($("deletion-banner"), false);
    show($("delete-details"), true);
  }

  // ---------------------------------------------------------------- entering and leaving the studio

  async function enterStudio(record) {
    const account = asObject(record);
    state.account = text(account.displayName) || text(account.email);
    $("account-name").textContent = state.account;
    $("account-display").textContent = state.account;
    $("account-email").textContent = text(account.email);
    showCard("login-form", false);
    show($("login-screen"), false);
    show($("studio"), true);
    openSocket();
    applyLink(account.link);
    if (state.link === "online") await loadGames();
    if (isObject(account.availability)) {
      state.availability = account.availability;
      applyAvailability();
    }
    await loadAccountPanel();
    await loadDeletionStatus();
    await checkUpdate();
  }

  // The page reloads even when the local host did not answer: a signed-out page must not linger.
  async function signOut() {
    state.account = "";
    closeSocket();
    try {
      await fetch("/api/auth/logout", { method: "POST", cache: "no-store" });
    } catch {
      // Reload regardless.
    }
    window.location.reload();
  }

  // ---------------------------------------------------------------- wiring

  function submit(formId, buttonId, step) {
    $(formId).addEventListener("submit", (event) => {
      event.preventDefault();
      const button = $(buttonId);
      if (button.disabled) return;
      busy(button, step).catch((failure) => console.error(failure));
    });
  }

  function wire() {
    document.addEventListener("click", (event) => {
      const target = event.target instanceof Element ? event.target : null;
      const page = target && target.closest("[data-page]");
      if (page) showPage(page.dataset.page);
      const card = target && target.closest("[data-card]");
      if (card) showCard(card.dataset.card);
    });

    submit("login-form", "login-submit", signIn);
    submit("signup-form", "signup-submit", createAccount);
    submit("verify-form", "verify-submit", confirmEmail);
    submit("forgot-form", "forgot-submit", resetPassword);
    submit("delete-step1", "delete-request", requestDeletion);
    submit("delete-step2", "delete-confirm", confirmDeletion);
    $("show-forgot").addEventListener("click", () => {
      $("forgot-email").value = $("email").value.trim();
      showCard("forgot-form");
    });
    $("resend-code").addEventListener("click", () => resendCode());
    $("cancel-deletion").addEventListener("click", () => busy($("cancel-deletion"), cancelDeletion));

    $("sign-out").addEventListener("click", () => signOut());
    $("settings-sign-out").addEventListener("click", () => $("sign-out").click());
    $("offline-retry").addEventListener("click", () => retryRelay());
    $("offline-signout").addEventListener("click", () => {
      cancelOfflineLock();
      signOut();
    });
    $("dismiss-update").addEventListener("click", () => show($("update-banner"), false));

    $("live-form").addEventListener("submit", (event) => {
      event.preventDefault();
      goLive();
    });
    $("test-mode").addEventListener("click", startTestMode);
    $("disconnect").addEventListener("click", disconnectSource);
    $("clear-feed").addEventListener("click", () => {
      state.feed = [];
      renderFeeds();
    });
  }

  window.VantorelleDialog = dialog;
  window.VantorelleSend = send;

  wire();
  startGamesViews();
  renderFeeds();
  themes.start();
  readAccount().then((reply) => {
    if (reply && reply.status === 200) enterStudio(reply.data).catch((failure) => console.error(failure));
  });
})();

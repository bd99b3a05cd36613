// The theme picker: built-in themes, the custom theme's colour pickers and the stored choice.

import { $, isObject, show } from "../dom.js";
import { storage } from "./storage.js";
import { colour, CUSTOM_KEYS, HEX_COLOUR, isLight, THEMES, themeVariables } from "./theme-colours.js";

function paint(element, theme) {
  for (const [name, value] of Object.entries(themeVariables(theme))) element.style.setProperty(name, value);
}

export const themes = {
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
    if (colour.contrast(theme.ink, theme.bg) < 4.5 || colour.contrast(theme.ink, theme.surface) < 4.5) {
      problems.push("text is hard to read on the background or panels");
    }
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

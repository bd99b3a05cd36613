// The built-in themes and the colour arithmetic that turns a theme into the page's variables.

export const THEMES = [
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

export const CUSTOM_KEYS = [
  ["bg", "Background"],
  ["surface", "Panels"],
  ["accent", "Accent"],
  ["accent2", "Second accent"],
  ["ink", "Text"],
];
export const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export const colour = {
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

export const isLight = (theme) => colour.luminance(theme.bg) > 0.4;

export function themeVariables(theme) {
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

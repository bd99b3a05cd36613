// The card libraries: built-in ones and those made from the catalogue, and a rule's card.
// The page tests run this module and card-pictures.js, between the two marker lines, on their
// own in the page, so the two use nothing from the other modules (hence isPlainObject here).

// ---- card libraries and card pictures ----
export const SIDE_COLOURS = Object.freeze({ troll: "#ff3b5c", help: "#2f9bff" });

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
export const isPlainObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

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

export function cardLibrary(gameId) {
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

export function cardOfRule(gameId, rule) {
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

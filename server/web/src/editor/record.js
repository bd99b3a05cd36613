// The open game's rules and the gift list. The card and overlay code reads this record; only
// the editor's own modules change it.
export const editor = {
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
  // Counts the games opened, so that a reply for a game opened earlier is dropped.
  opened: 0,
};

export const bindingsPath = (game) => "/api/games/" + encodeURIComponent(game) + "/bindings";

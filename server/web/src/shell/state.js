// What the shell knows of the session, the link and the open game.

export const state = {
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

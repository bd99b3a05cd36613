// Starts the shell.

import { publishShell } from "../hooks.js";
import { goLive, renderFeeds } from "./dashboard.js";
import { dialog } from "./dialog.js";
import { startGamesViews } from "./game-views.js";
import { wireMessages } from "./messages.js";
import { readAccount } from "./sign-in.js";
import { send } from "./socket.js";
import { state } from "./state.js";
import { enterStudio } from "./studio.js";
import { themes } from "./themes.js";
import { wire } from "./wiring.js";

publishShell(state, send, dialog, goLive);

wireMessages();
wire();
startGamesViews();
renderFeeds();
themes.start();
readAccount().then((reply) => {
  if (reply && reply.status === 200) enterStudio(reply.data).catch((failure) => console.error(failure));
});

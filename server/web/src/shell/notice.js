// The dashboard's notice line: what the studio last had to say about the live source.

import { $ } from "../dom.js";

export function notice(message) {
  $("source-detail").textContent = message;
}

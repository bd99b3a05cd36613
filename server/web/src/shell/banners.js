// The connection status in the header and the link banner.

import { $, show } from "../dom.js";

export function setConnection(connected, label) {
  $("connection-dot").classList.toggle("connected", connected);
  $("connection-label").textContent = label || (connected ? "Vantorelle connected" : "Connecting…");
}

export function setLinkBanner(message, warning) {
  const banner = $("link-banner");
  banner.textContent = message;
  banner.classList.toggle("warning", warning);
  show(banner, true);
}

export function hideLinkBanner() {
  show($("link-banner"), false);
}

// What the page shows for each state of the relay link: the header's label, the banner and
// whether the offline lock may follow.

import { asObject, text } from "../dom.js";

const LABELS = { offline: "Reconnecting…", refused: "Connection refused" };

// `banner` is null where none is shown; `lockable` says whether a lasting state locks the studio.
export function linkView(link) {
  const record = asObject(link);
  const name = text(record.state) || "connecting";
  const detail = text(record.detail);
  if (name === "online") return { name, detail, connected: true, label: "Vantorelle connected", banner: null, lockable: false };
  const label = Object.hasOwn(LABELS, name) ? LABELS[name] : "Connecting…";
  let banner = null;
  if (name === "refused") banner = { message: "Vantorelle refused this session: " + detail, warning: false };
  else if (name === "offline") banner = { message: detail || "Reconnecting to Vantorelle…", warning: true };
  return { name, detail, connected: false, label, banner, lockable: name === "offline" || name === "connecting" };
}

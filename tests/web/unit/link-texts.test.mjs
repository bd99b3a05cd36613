// What the header and the link banner say for each state of the relay link, under Node alone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { linkView } from "../../../server/web/src/shell/link-texts.js";

test("each link state's label, banner and lock", () => {
  const CASES = [
    // [link, label, banner (message, warning) or null, lockable]
    [{ state: "online", detail: "ignored" }, "Vantorelle connected", null, false],
    [{ state: "offline", detail: "Relay unreachable" }, "Reconnecting…", ["Relay unreachable", true], true],
    [{ state: "offline" }, "Reconnecting…", ["Reconnecting to Vantorelle…", true], true],
    [{ state: "refused", detail: "Too many sessions" }, "Connection refused", ["Vantorelle refused this session: Too many sessions", false], false],
    [{ state: "connecting" }, "Connecting…", null, true],
    [{ state: "signed-out" }, "Connecting…", null, false],
    // Whatever is not a link record counts as connecting.
    [undefined, "Connecting…", null, true],
    [["offline"], "Connecting…", null, true],
    [{ state: 3, detail: 4 }, "Connecting…", null, true],
  ];
  for (const [link, label, banner, lockable] of CASES) {
    const view = linkView(link);
    assert.deepEqual(
      [view.label, view.banner && [view.banner.message, view.banner.warning], view.lockable, view.connected],
      [label, banner, lockable, label === "Vantorelle connected"],
      JSON.stringify(link),
    );
  }
  assert.equal(linkView(undefined).name, "connecting");
  assert.equal(linkView({ state: "offline", detail: "x" }).detail, "x");
});

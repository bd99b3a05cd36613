// Going live, which the dashboard and the actions editor share through the shell: the handle
// as typed, what is sent and remembered, and what the caller is told. Under Node alone, with a
// socket and the notice line of the test's own.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";
import { goLive } from "../../../server/web/src/shell/dashboard.js";
import { state } from "../../../server/web/src/shell/state.js";

const lines = new Map();
globalThis.document = { getElementById: (id) => lines.get(id) ?? lines.set(id, { textContent: "" }).get(id) };
globalThis.WebSocket ??= { OPEN: 1 };

let sent;
beforeEach(() => {
  sent = [];
  state.socket = { readyState: WebSocket.OPEN, send: (frame) => sent.push(JSON.parse(frame)) };
  Object.assign(state, { liveHandle: "", testMode: true });
  lines.clear();
});

test("a handle as typed: its @ and spaces dropped, two to 24 letters, digits, dots and underscores", () => {
  const CASES = [
    // [typed, handle sent, or null when refused]
    ["streamer_1", "streamer_1"],
    ["  @streamer.one  ", "streamer.one"],
    ["ab", "ab"],
    ["x".repeat(24), "x".repeat(24)],
    ["x".repeat(25), null],
    ["a", null],
    ["@", null],
    ["", null],
    ["@@streamer", null],
    ["two words", null],
    ["emoji🎁", null],
    ["dash-name", null],
  ];
  for (const [typed, handle] of CASES) {
    sent = [];
    Object.assign(state, { liveHandle: "", testMode: true });
    const result = goLive(typed);
    if (handle === null) {
      assert.deepEqual(result, { error: "Enter a valid TikTok username." }, typed);
      assert.deepEqual([sent, state.liveHandle, state.testMode], [[], "", true], typed);
    } else {
      assert.deepEqual(result, { handle, sent: true }, typed);
      assert.deepEqual([sent, state.liveHandle, state.testMode], [[{ type: "connect", username: handle }], handle, false], typed);
    }
  }
});

// The handle is kept even so: the socket's welcome sends it again once it is back.
test("a socket that is not open: the handle kept, not sent, and the notice line says why", () => {
  state.socket = { readyState: 0, send: () => assert.fail("sent on a socket that is not open") };
  assert.deepEqual(goLive("@streamer"), { handle: "streamer", sent: false });
  assert.equal(state.liveHandle, "streamer");
  assert.equal(lines.get("source-detail").textContent, "The live session is reconnecting automatically. Try again shortly.");
});

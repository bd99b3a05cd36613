// The page's one road to the local host, request(), and the uploads that go through it, under
// Node alone with fetch answered by the test.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";
import { uploadFile } from "../../../server/web/src/editor/uploads.js";
import { request } from "../../../server/web/src/request.js";

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

// Answers every fetch with `answer` (a Response, or an error to throw) and records the calls.
function answerWith(answer) {
  const calls = [];
  globalThis.fetch = async (url, options) => {
    calls.push({ url, ...options });
    if (answer instanceof Error) throw answer;
    return answer.clone();
  };
  return calls;
}

const reply = (body, status = 200, type = "application/json") => new Response(body, { status, headers: { "content-type": type } });

describe("request", () => {
  test("what goes out: no body, a JSON body, or a file as it is", async () => {
    const file = new Blob(["RIFF"], { type: "audio/wav" });
    const CASES = [
      // [body, content-type sent, body sent]
      [undefined, undefined, undefined],
      [{ email: "a@b.test" }, "application/json", '{"email":"a@b.test"}'],
      [[1, 2], "application/json", "[1,2]"],
      [file, undefined, file],
    ];
    for (const [body, type, sent] of CASES) {
      const calls = answerWith(reply("{}"));
      await request("POST", "/api/x", body);
      assert.equal(calls.length, 1);
      assert.deepEqual(
        [calls[0].url, calls[0].method, calls[0].cache, calls[0].headers["content-type"], calls[0].body],
        ["/api/x", "POST", "no-store", type, sent],
        String(body),
      );
    }
  });

  test("what comes back: an object, any other JSON, or no JSON at all", async () => {
    const CASES = [
      // [reply body, status, data, json, value]
      ['{"id":"7"}', 200, { id: "7" }, true, { id: "7" }],
      ['[{"id":"tumblo"}]', 200, {}, false, [{ id: "tumblo" }]],
      ['"text"', 201, {}, false, "text"],
      ["null", 200, {}, false, null],
      ["<html>", 502, {}, false, undefined],
      ["", 204, {}, false, undefined],
    ];
    for (const [body, status, data, json, value] of CASES) {
      answerWith(new Response(status === 204 ? null : body, { status }));
      assert.deepEqual(await request("GET", "/api/x"), { status, data, json, value }, body);
    }
  });

  test("a request that does not reach the host fails as fetch does", async () => {
    answerWith(new TypeError("Failed to fetch"));
    await assert.rejects(request("GET", "/api/x"), TypeError);
  });
});

describe("uploadFile", () => {
  const clip = new Blob([new Uint8Array(10)], { type: "audio/mpeg" });

  test("the new asset's id, from a file sent as it is", async () => {
    const calls = answerWith(reply('{"id":"3f1c"}'));
    assert.equal(await uploadFile("/api/sounds", clip, 10), "3f1c");
    assert.deepEqual([calls[0].url, calls[0].method, calls[0].body], ["/api/sounds", "POST", clip]);
  });

  test("a file over the limit is refused before anything is sent; one at the limit goes", async () => {
    const limit = 2097152;
    const CASES = [
      // [file size, message or null when it goes]
      [limit + 1, "Maximum 2 MB."],
      [limit, null],
    ];
    for (const [size, message] of CASES) {
      const calls = answerWith(reply('{"id":"x"}'));
      const file = new Blob([new Uint8Array(size)]);
      if (message) await assert.rejects(uploadFile("/api/sounds", file, limit), { message });
      else assert.equal(await uploadFile("/api/sounds", file, limit), "x");
      assert.equal(calls.length, message ? 0 : 1, String(size));
    }
  });

  test("each failure of the host as the line the editor shows", async () => {
    const CASES = [
      // [answer, message]
      [reply('{"error":"That is not a sound clip."}', 415), "That is not a sound clip."],
      [reply('{"error":""}', 413), "Upload failed."],
      [reply("Bad gateway", 502, "text/plain"), "Upload failed."],
      [reply('{"ok":true}'), "Upload failed."],
      [reply('{"id":""}'), "Upload failed."],
      [reply('{"id":7}'), "Upload failed."],
      [new TypeError("Failed to fetch"), "Upload failed."],
    ];
    for (const [answer, message] of CASES) {
      answerWith(answer);
      await assert.rejects(uploadFile("/api/sounds", clip, 10), { message }, String(answer.status ?? answer));
    }
  });
});

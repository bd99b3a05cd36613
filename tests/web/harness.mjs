// Shared pieces of the page tests: the fake services and the headless host as child processes
// (port 0, temporary data folders), Chromium through playwright-core, and bounded waits.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, "../..");
export const buildDir = path.resolve(process.env.VANTORELLE_BUILD_DIR || path.join(repo, "build"));
export const screenshotDir = path.join(buildDir, "page-screenshots");

const chromiumPath = process.env.VANTORELLE_CHROMIUM || "/usr/bin/chromium";
const chromiumArgs = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The time limit of a slow suite: far above what it takes on a busy machine, so that it only
// ends a hang (run.mjs gives every test the same kind of limit).
export const hangLimit = { timeout: 10 * 60 * 1000 };

// Waits until `check` returns something truthy (it may be async); fails after `timeout` ms.
export async function waitFor(check, { timeout = 60000, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (failure) {
      last = failure;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

function temporaryFolder(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// A child that prints one JSON line once it serves, and stops when its standard input closes.
async function startReporting(binary, args, env) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
    if (stderr.length > 65536) stderr = stderr.slice(-65536);
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const line = await new Promise((resolve, reject) => {
    let buffered = "";
    const timer = setTimeout(() => reject(new Error(`${binary} printed no line in 60 s: ${stderr}`)), 60000);
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      const end = buffered.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(buffered.slice(0, end));
      }
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`${binary} exited with ${code} before serving: ${stderr}`));
    });
  });
  // Keep reading so a chatty child never blocks on a full pipe.
  child.stdout.resume();
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.stdin.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(timer);
  };
  return { info: JSON.parse(line), stop, child, stderr: () => stderr, exited };
}

export async function startFakes({ demo = false } = {}) {
  const args = ["--port", "0"];
  if (demo) args.push("--demo");
  const started = await startReporting(path.join(buildDir, "vantorelle-fakes"), args, {});
  const folder = temporaryFolder("vt-fakes-");
  const keyFile = path.join(folder, "relay-key.pem");
  writeFileSync(keyFile, started.info.relayKey);
  return {
    ...started.info,
    keyFile,
    child: started.child,
    async stop() {
      await started.stop();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The headless host on a fresh data folder, pointed at the fakes (or at a closed port without).
export async function startHost(fakes) {
  const dataDir = temporaryFolder("vt-host-");
  const args = ["--content", path.join(buildDir, "content")];
  if (fakes) {
    args.push("--relay", fakes.relay, "--admin", fakes.admin, "--game-server", fakes.gameServer, "--relay-key", fakes.keyFile);
  } else {
    const nowhere = "127.0.0.1:9";
    args.push("--relay", `ws://${nowhere}/relay`, "--admin", `http://${nowhere}`, "--game-server", `http://${nowhere}`);
  }
  const started = await startReporting(path.join(buildDir, "vantorelle-host"), args, {
    LOCALAPPDATA: dataDir,
    // The protected store's key stays in the temporary folder, never in the user's keyring.
    XDG_CONFIG_HOME: path.join(dataDir, "config"),
    DBUS_SESSION_BUS_ADDRESS: "",
    NO_COLOR: "1",
  });
  return {
    ...started.info,
    dataDir,
    stderr: started.stderr,
    cookies: null,
    async stop() {
      await started.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: false,
    args: chromiumArgs,
    timeout: 60000,
  });
}

// Visits the one-time launch address as the desktop window does; keeps the cookie it sets so
// that every later context of the test file opens the studio like the same window.
export async function bootstrap(browser, host) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const response = await page.goto(host.launch, { timeout: 60000 });
  host.cookies = await context.cookies();
  const landed = { url: page.url(), status: response ? response.status() : 0 };
  await context.close();
  return landed;
}

// A page of the studio with its own storage, the access cookie, and a record of problems.
export async function openPage(browser, host, { viewport = { width: 1320, height: 900 }, storage, clock, before } = {}) {
  if (!host.cookies) await bootstrap(browser, host);
  const context = await browser.newContext({ viewport });
  await context.addCookies(host.cookies);
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  await recordReplies(page);
  if (storage) {
    await page.addInitScript((values) => {
      if (sessionStorage.getItem("vt-test-seeded")) return;
      sessionStorage.setItem("vt-test-seeded", "1");
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
    }, storage);
  }
  if (clock) {
    // A paused clock: page time moves only when the test runs it forward, however busy the machine.
    await page.clock.install({ time: new Date("2030-01-02T10:00:00Z") });
    await page.clock.pauseAt(new Date("2030-01-02T10:00:01Z"));
    await recordTimers(page);
  }
  if (before) await before(page);
  await page.goto(host.base + "/", { timeout: 60000 });
  return { page, context, problems };
}

// Each request the page makes, counted by path when it starts and again once it has ended for
// the page: its reply body read, or the request failed. The page's own code that follows runs in
// the same turn, before the test can look again.
async function recordReplies(page) {
  await page.addInitScript(() => {
    const started = new Map();
    const ended = new Map();
    Object.defineProperty(window, "vtReplies", { value: { started, ended } });
    const count = (counts, url) => {
      const { pathname } = new URL(url, window.location.href);
      counts.set(pathname, (counts.get(pathname) ?? 0) + 1);
    };
    const fetch = window.fetch;
    window.fetch = function (input, init) {
      const url = input instanceof Request ? input.url : String(input);
      count(started, url);
      const answer = fetch.call(this, input, init);
      answer.catch(() => count(ended, url));
      return answer;
    };
    const text = Response.prototype.text;
    Response.prototype.text = function () {
      const reading = text.call(this);
      const end = () => count(ended, this.url);
      reading.then(end, end);
      return reading;
    };
  });
}

// Resolves once the page has made at least `count` requests to `path` and every one of them has
// ended for the page (see recordReplies), so that what it does with their replies is done.
export async function repliesRead(page, pathname, count = 1) {
  await waitFor(
    () =>
      page.evaluate(
        ([p, n]) => {
          const made = window.vtReplies.started.get(p) ?? 0;
          return made >= n && (window.vtReplies.ended.get(p) ?? 0) >= made;
        },
        [pathname, count],
      ),
    { what: `the page's replies from ${pathname}` },
  );
}

// On a paused clock the page's next step often waits for a timer that it sets only once an
// answer has reached it; the delays of the timers set so far let a test wait for that moment
// instead of guessing how long it takes. (Installed after the clock, so it wraps the fake one.)
async function recordTimers(page) {
  await page.addInitScript(() => {
    const set = window.setTimeout;
    const delays = [];
    Object.defineProperty(window, "vtTimerDelays", { value: delays });
    window.setTimeout = function (handler, delay, ...rest) {
      delays.push(Number(delay) || 0);
      return set.call(this, handler, delay, ...rest);
    };
  });
}

// Waits until the page has set `count` timers of `delay` ms (pages opened with `clock` only).
export async function timersSet(page, delay, count) {
  await waitFor(
    () => page.evaluate(([d, n]) => window.vtTimerDelays.filter((x) => x === d).length >= n, [delay, count]),
    { what: `${count} timer(s) of ${delay} ms` },
  );
}

// Resolves once every request that the page started before this call has reached the test's
// routes: a marker request made now is routed after all of them. (What the page would only ask
// for after an answer comes back is not covered.)
export async function requestsSeen(page) {
  const marker = `/test-marker/${++markers}`;
  const matches = (url) => url.pathname === marker;
  let arrived;
  const seen = new Promise((resolve) => (arrived = resolve));
  const handler = (route) => {
    arrived();
    return route.fulfill({ status: 204 });
  };
  await page.route(matches, handler);
  await page.evaluate((address) => fetch(address).then(() => undefined), marker);
  await seen;
  await page.unroute(matches, handler);
}

export function json(route, status, body) {
  return route.fulfill({ status, contentType: "application/json", body: JSON.stringify(body) });
}

// Answers the page's API requests from a table of path -> handler(request) -> {status, body}
// (or a function returning nothing to pass through). Records every request it answered.
export async function mockApi(page, table) {
  const calls = [];
  await page.route(
    (url) => Object.hasOwn(table, url.pathname),
    async (route) => {
      const request = route.request();
      const url = new URL(request.url());
      const body = request.postData();
      const call = { method: request.method(), path: url.pathname, body: body ? JSON.parse(body) : undefined };
      calls.push(call);
      const answer = await table[url.pathname](call);
      if (!answer) return route.continue();
      if (answer.abort) return route.abort();
      return json(route, answer.status ?? 200, answer.body ?? {});
    },
  );
  return calls;
}

export const account = (link = { state: "online" }, extra = {}) => ({
  availability: {},
  displayName: "streamer@example.test",
  email: "streamer@example.test",
  link,
  serverIdentity: "",
  ...extra,
});

// The session socket answered in the test: the page's messages are recorded and the test
// speaks for the program.
let markers = 0;
export async function mockSession(page) {
  const session = {
    sockets: [],
    sent: [],
    push(message, index = session.sockets.length - 1) {
      session.sockets[index].send(JSON.stringify(message));
    },
    async opened(count = 1) {
      await waitFor(() => session.sockets.length >= count, { what: `${count} session socket(s)` });
    },
    // Resolves once everything the page sent before this call has been recorded: a marker sent
    // now through the page's own socket comes after it (and is left out of `sent`).
    async caughtUp(sender) {
      const id = `marker-${++markers}`;
      assert(await sender.evaluate((marker) => window.VantorelleSend({ type: "test-marker", id: marker }), id), "the socket is open");
      await waitFor(() => session.sent.some((m) => m.type === "test-marker" && m.id === id), { what: "the marker" });
      session.sent.splice(0, session.sent.length, ...session.sent.filter((m) => m.type !== "test-marker"));
    },
    // Resolves once the page has handled every message pushed before this call: a marker of a
    // type the page does not know, pushed now, reaches its socket's listeners after them.
    async delivered(onPage) {
      const marker = { type: "test-marker", id: `marker-${++markers}` };
      await onPage.evaluate((expected) => {
        const socket = window.VantorelleState.socket;
        window.vtMarkerHeard = new Promise((resolve) => {
          const listen = (event) => {
            if (event.data !== expected) return;
            socket.removeEventListener("message", listen);
            resolve();
          };
          socket.addEventListener("message", listen);
        });
      }, JSON.stringify(marker));
      session.push(marker);
      await onPage.evaluate(() => window.vtMarkerHeard);
    },
    async message(type, count = 1) {
      return waitFor(() => session.sent.filter((m) => m.type === type).length >= count && session.sent.filter((m) => m.type === type)[count - 1], {
        what: `page message ${type} #${count}`,
      });
    },
  };
  await page.routeWebSocket(/\/api\/session$/, (socket) => {
    session.sockets.push(socket);
    socket.onMessage((message) => session.sent.push(JSON.parse(message)));
  });
  return session;
}

export function screenshotPath(name) {
  mkdirSync(screenshotDir, { recursive: true });
  return path.join(screenshotDir, name);
}

// The set-up most page files share: a headless host without the fakes, and one browser. A host
// whose browser does not start is stopped again.
export async function startHostAndBrowser() {
  const host = await startHost(null);
  try {
    return { host, browser: await launchBrowser() };
  } catch (failure) {
    await host.stop();
    throw failure;
  }
}

export async function stopHostAndBrowser({ host, browser }) {
  await browser?.close();
  await host?.stop();
}

// The headless host linked to the fakes (the demo's, unless `demo` is false: then no viewer
// event comes unasked), its launch address visited in `browser`.
export async function startLinkedHost(browser, { demo = true } = {}) {
  const fakes = await startFakes({ demo });
  let host;
  try {
    host = await startHost(fakes);
    await bootstrap(browser, host);
    return { fakes, host };
  } catch (failure) {
    await host?.stop();
    await fakes.stop();
    throw failure;
  }
}

export async function stopLinkedHost({ fakes, host }) {
  await host?.stop();
  await fakes?.stop();
}

// A confirmed account at the fakes' account API, made as the sign-up form and its e-mailed
// code would make it.
export async function registerAccount(fakes, email, password) {
  for (const [step, body] of [
    ["/register", { email, password, acceptTerms: true, ageConfirmed: true }],
    ["/verify-email", { email, code: "123456" }],
  ]) {
    const reply = await fetch(fakes.admin + step, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
    assert.equal(reply.status, 200, `${step}: ${await reply.text()}`);
  }
}

// Signs in through the page's own form and waits for the studio.
export async function signIn(page, email, password, remember = false) {
  await page.fill("#email", email);
  await page.fill("#password", password);
  await page.setChecked("#remember-me", remember);
  await page.click("#login-submit");
  await page.waitForSelector("#studio:not(.hidden)", { timeout: 60000 });
}

// Waits until the page says the link to the relay is up.
export async function waitUntilConnected(page) {
  await page.waitForFunction(() => document.getElementById("connection-label").textContent === "Vantorelle connected", null, {
    timeout: 60000,
  });
}

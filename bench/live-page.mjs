// The page on a busy stream, measured: the studio window (WebKitGTK under a private Xvfb with
// openbox, software drawing) and the page in headless Chromium, each signed in to a fake relay that
// sends viewer events and game actions on a fixed schedule, each beside a floor page of our own in
// the same engine and the same run. bench/live-page builds what it needs and runs this; see
// bench/README.md ("The page on a busy stream") for what each figure is.
//
// A measurement, not a test: it exits 0 whatever the figures, and 1 only when it cannot measure.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, createReadStream, existsSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir, cpus, loadavg } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..");
const { chromium } = createRequire(path.join(repo, "tests/web/package.json"))("playwright-core");

const setting = (name, fallback) => {
  const value = process.env[name];
  if (value === undefined || value === "") return fallback;
  const number = Number(value);
  if (!Number.isFinite(number) || number <= 0) fail(`${name} takes a positive number`);
  return number;
};
const build = path.resolve(process.env.BENCH_BUILD_DIR || path.join(repo, "build-bench"));
const seconds = setting("BENCH_PAGE_SECONDS", 20);
const settleSeconds = setting("BENCH_PAGE_SETTLE", 3);
const memoryMessages = setting("BENCH_PAGE_MEMORY_MESSAGES", 15000);
const memoryRate = setting("BENCH_PAGE_MEMORY_RATE", 100);
const cpuList = process.env.BENCH_PAGE_CPUS || "";
const parts = new Set((process.env.BENCH_PAGE_PARTS || "window,chromium").split(","));
const chromiumPath = process.env.VANTORELLE_CHROMIUM || "/usr/bin/chromium";
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

function fail(text) {
  console.error(`bench: ${text}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const scratch = mkdtempSync(path.join(tmpdir(), "vt-live-page-"));

// ---- children: each in a process group of its own, all ended on the way out

const children = new Set();
function start(binary, args, env = {}, { pin = false, stdio = ["pipe", "pipe", "pipe"] } = {}) {
  const [command, list] = pin && cpuList ? ["taskset", ["-c", cpuList, binary, ...args]] : [binary, args];
  const child = spawn(command, list, { env: { ...process.env, ...env }, stdio, detached: true });
  children.add(child);
  child.once("exit", () => children.delete(child));
  child.stderrText = "";
  child.stderr?.on("data", (chunk) => {
    child.stderrText = (child.stderrText + chunk).slice(-8192);
  });
  child.lines = [];
  child.waiting = [];
  if (child.stdout) {
    let buffered = "";
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      for (let end = buffered.indexOf("\n"); end >= 0; end = buffered.indexOf("\n")) {
        const line = buffered.slice(0, end);
        buffered = buffered.slice(end + 1);
        child.lines.push(line);
        for (const wake of child.waiting.splice(0)) wake();
      }
    });
  }
  child.once("exit", () => {
    for (const wake of child.waiting.splice(0)) wake();
  });
  return child;
}

// The next line of `child` that parses as JSON and passes `wanted`; fails after `timeout` s.
async function lineOf(child, what, timeout = 120, wanted = () => true) {
  const deadline = Date.now() + timeout * 1000;
  for (;;) {
    while (child.lines.length) {
      let parsed;
      try {
        parsed = JSON.parse(child.lines.shift());
      } catch {
        continue;
      }
      if (wanted(parsed)) return parsed;
    }
    if (child.exitCode !== null || child.signalCode !== null) fail(`${what}: the process ended\n${child.stderrText}`);
    if (Date.now() > deadline) fail(`${what}: nothing after ${timeout} s\n${child.stderrText}`);
    await Promise.race([new Promise((resolve) => child.waiting.push(resolve)), sleep(1000)]);
  }
}

function endGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.stdin?.end();
  endGroup(child, "SIGTERM");
  await Promise.race([ended, sleep(5000)]);
  endGroup(child, "SIGKILL");
}

let browser = null;
function cleanUp() {
  for (const child of children) endGroup(child, "SIGKILL");
  rmSync(scratch, { recursive: true, force: true });
}
process.on("exit", cleanUp);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    console.error(`bench: ${signal}, stopping`);
    browser?.close().catch(() => {});
    process.exit(130);
  });
}

// ---- the processes' share of a core and memory, from /proc

function ticks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}

function childrenNamed(parent, prefix) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const parentPid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parentPid === parent && name.startsWith(prefix)) found.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

const rssKib = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
const mib = (kib) => (kib / 1024).toFixed(0);

// Shares of one core (1 = a whole core) of the window program and its web processes over `seconds`.
async function coreShares(program) {
  const web = childrenNamed(program, "WebKitWebProces");
  if (!web.length) fail("the window has no web process");
  const before = { program: ticks(program), web: web.map(ticks), at: process.hrtime.bigint() };
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - before.at) / 1e9;
  const share = (now, then) => (now - then) / ticksPerSecond / wall;
  return {
    program: share(ticks(program), before.program),
    web: web.reduce((sum, pid, i) => sum + share(ticks(pid), before.web[i]), 0),
  };
}

// ---- the floor pages, served from bench/live-floor by this process (which is not measured)

async function serveFloor() {
  const folder = path.join(here, "live-floor");
  const server = createServer((request, response) => {
    const name = path.basename(new URL(request.url, "http://x").pathname);
    const file = path.join(folder, name);
    if (!name.endsWith(".html") || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  server.unref();
  return `http://127.0.0.1:${server.address().port}`;
}

// ---- the fake services with the stream, and the X display

async function startFeed() {
  const feed = start(path.join(build, "bench/vantorelle-live-feed"), []);
  const info = await lineOf(feed, "the live feed did not start", 60, (line) => line.relay);
  const keyFile = path.join(scratch, `relay-key-${feed.pid}.pem`);
  writeFileSync(keyFile, info.relayKey);
  return {
    ...info,
    keyFile,
    child: feed,
    rate(events, actions, limit = "") {
      feed.stdin.write(`rate ${events} ${actions} ${limit}\n`);
    },
    async count() {
      feed.stdin.write("count\n");
      return lineOf(feed, "the live feed gave no count", 30, (line) => "events" in line);
    },
  };
}

async function startDisplay() {
  const xvfb = start("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {}, {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.once("exit", () => resolve(""));
    setTimeout(() => resolve(""), 30000);
  });
  if (!number) fail("Xvfb did not start");
  const display = `:${number}`;
  start("openbox", [], { DISPLAY: display }, { stdio: ["ignore", "ignore", "ignore"] });
  const deadline = Date.now() + 30000;
  for (;;) {
    let answer = "";
    try {
      answer = execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { ...process.env, DISPLAY: display } }).toString();
    } catch {
      // not yet
    }
    if (answer.includes("window id")) break;
    if (Date.now() > deadline) fail("openbox did not start");
    await sleep(100);
  }
  return { DISPLAY: display, WAYLAND_DISPLAY: "", GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" };
}

function dataFolder(name) {
  const folder = mkdtempSync(path.join(scratch, `${name}-`));
  // The protected store's key stays in the folder, never in a keyring.
  return { LOCALAPPDATA: folder, XDG_CONFIG_HOME: path.join(folder, "config"), DBUS_SESSION_BUS_ADDRESS: "", NO_COLOR: "1" };
}

// ---- the window

// The feed floors are measured before the studio and again after it, and the floor is their
// mean: over the run's minutes this machine's shares drift by more than some of the gaps measured.
const meanShares = (a, b) => ({ web: (a.web + b.web) / 2, program: (a.program + b.program) / 2 });
const meanBusy = (a, b) => ({ busy: (a.busy + b.busy) / 2, cpu: (a.cpu + b.cpu) / 2 });

async function measureWindow(display, floorBase) {
  const result = { rows: {}, floor: {}, memory: {}, delivery: {} };
  // The floors, in the same window with the same settings, one window each.
  const floor = async (name, page) => {
    const shown = start(path.join(build, "bench/vantorelle-live-window"), ["--page", floorBase + page], {
      ...display,
      ...dataFolder("floor"),
    }, { pin: true });
    await lineOf(shown, `the floor page ${page} did not load`, 120, (line) => line.ready === "page");
    await sleep(settleSeconds * 1000);
    const shares = await coreShares(shown.pid);
    console.error(`  window floor ${name}: ${describeShares(shares)}`);
    await stop(shown);
    return shares;
  };
  const feedFloors = [
    ["feed 10/s", "/feed.html?rate=10"],
    ["feed 50/s", "/feed.html?rate=50"],
  ];
  const floorsBefore = {};
  for (const [name, page] of feedFloors) floorsBefore[name] = await floor(name, page);

  const feed = await startFeed();
  const window = start(
    path.join(build, "bench/vantorelle-live-window"),
    ["--content", path.join(build, "content"), "--relay", feed.relay, "--services", feed.admin, "--relay-key", feed.keyFile],
    { ...display, ...dataFolder("window") },
    { pin: true },
  );
  const ask = async (command, what) => {
    window.stdin.write(command + "\n");
    return lineOf(window, what, 120);
  };
  await lineOf(window, "the window did not sign in", 180, (line) => line.ready === "signed-in");
  const webProcess = () => childrenNamed(window.pid, "WebKitWebProces")[0];

  const run = async (name, events, actions) => {
    feed.rate(events, actions);
    await sleep(settleSeconds * 1000);
    result.rows[name] = await coreShares(window.pid);
    console.error(`  window ${name}: ${describeShares(result.rows[name])}`);
  };

  await ask("dashboard", "the Dashboard did not show");
  await sleep(2000);
  result.memory.start = rssKib(webProcess());
  await run("dashboard, at rest", 0, 0);
  await run("dashboard, 10 viewer events/s", 10, 0);
  await run("dashboard, 50 viewer events/s", 50, 0);
  feed.rate(0, 0);
  await ask("settings", "the Settings did not show");
  await run("settings, 10 viewer events/s", 10, 0);
  feed.rate(0, 0);

  const playing = await ask("playing", "Tumblo did not start on Now playing");
  result.frame = playing.frame;
  // The block lands and the feeds' rows stop coming in.
  await sleep(5000);
  await run("playing, at rest", 0, 0);
  await run("playing, 10 viewer events/s", 10, 0);
  await run("playing, 5 game actions/s", 0, 5);
  await run("playing, 10/s half events, half actions", 5, 5);
  await run("playing, 50/s half events, half actions", 25, 25);
  feed.rate(0, 0);
  await sleep(2000);

  // The long run on Now playing (both feeds and the game on screen), half events and half
  // actions; then the page must have counted all that was sent since it signed in.
  result.memory.before = rssKib(webProcess());
  feed.rate(memoryRate / 2, memoryRate / 2, memoryMessages);
  const started = Date.now();
  // Sampled meanwhile: the engine collects its garbage in large steps, so that one figure at the
  // end may fall anywhere between a collection's low and high.
  const samples = [];
  const sampler = setInterval(() => samples.push(rssKib(webProcess())), 5000);
  await lineOf(feed.child, "the long run did not end", (memoryMessages / memoryRate) * 3 + 120, (line) => line.done);
  clearInterval(sampler);
  const lastHalf = samples.slice(Math.floor(samples.length / 2));
  if (lastHalf.length) Object.assign(result.memory, { low: Math.min(...lastHalf), high: Math.max(...lastHalf) });
  result.memory.seconds = (Date.now() - started) / 1000;
  const sent = await feed.count();
  let counts;
  const deadline = Date.now() + 60000;
  do {
    await sleep(1000);
    counts = await ask("counts", "the page's counters could not be read");
  } while ((counts.events < sent.events || counts.actions < sent.actions) && Date.now() < deadline);
  result.memory.end = rssKib(webProcess());
  result.delivery = { sent, counts };

  await stop(window);
  await stop(feed.child);

  for (const [name, page] of feedFloors) {
    const after = await floor(name, page);
    result.floor[name] = { ...meanShares(floorsBefore[name], after), before: floorsBefore[name], after };
  }
  // The canvas takes the game frame's size as the studio showed it, so it is measured after only.
  const [width, height] = result.frame ?? [800, 450];
  result.floor.canvas = await floor("canvas", `/canvas.html?w=${width}&h=${height}`);
  return result;
}

// ---- Chromium

async function busyShare(context, page) {
  const session = await context.newCDPSession(page);
  await session.send("Performance.enable", { timeDomain: "timeTicks" });
  const read = async () => {
    const { metrics } = await session.send("Performance.getMetrics");
    const value = (name) => metrics.find((metric) => metric.name === name)?.value ?? 0;
    return { task: value("TaskDuration"), thread: value("ThreadTime"), at: value("Timestamp") };
  };
  const before = await read();
  await sleep(seconds * 1000);
  const after = await read();
  await session.detach();
  const wall = after.at - before.at;
  // TaskDuration is the tasks' wall time, which waiting for a processor on a busy machine
  // lengthens; ThreadTime is the main thread's processor time, shown beside it.
  return { busy: (after.task - before.task) / wall, cpu: (after.thread - before.thread) / wall };
}

async function measureChromium(floorBase) {
  const result = { rows: {}, floor: {} };
  const feed = await startFeed();
  const host = start(
    path.join(build, "vantorelle-host"),
    ["--content", path.join(build, "content"), "--relay", feed.relay, "--admin", feed.admin, "--game-server", feed.gameServer,
      "--relay-key", feed.keyFile],
    dataFolder("host"),
    { pin: true },
  );
  const info = await lineOf(host, "the host did not start", 60, (line) => line.launch);
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: false,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync"],
    timeout: 60000,
  });
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  const floor = async () => {
    const floorPage = await context.newPage();
    await floorPage.goto(floorBase + "/feed.html?rate=50");
    await sleep(settleSeconds * 1000);
    const busy = await busyShare(context, floorPage);
    console.error(`  chromium floor feed 50/s: ${describeBusy(busy)}`);
    await floorPage.close();
    return busy;
  };
  const floorBefore = await floor();
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  await page.goto(info.launch);
  await page.fill("#email", "demo@vantorelle.test");
  await page.fill("#password", "demo-password");
  await page.click("#login-submit");
  await page.waitForFunction(() => document.getElementById("connection-label")?.textContent === "Vantorelle connected");

  const run = async (name, events, actions) => {
    feed.rate(events, actions);
    await sleep(settleSeconds * 1000);
    result.rows[name] = await busyShare(context, page);
    console.error(`  chromium ${name}: ${describeBusy(result.rows[name])}`);
    feed.rate(0, 0);
  };
  await page.click('nav [data-page="dashboard"]');
  await run("dashboard, 50/s", 50, 0);
  await page.click('nav [data-page="games"]');
  await page.click('.game-card[data-game-id="tumblo"] button.primary');
  await page.waitForFunction(() => {
    const frame = document.getElementById("game-frame");
    try {
      return frame?.src.includes("/play/") && frame.contentDocument?.readyState === "complete";
    } catch {
      return false;
    }
  });
  await sleep(2000);
  await run("playing, 50/s half and half", 25, 25);
  await page.close();
  await stop(host);
  await stop(feed.child);

  const floorAfter = await floor();
  result.floor["feed 50/s"] = { ...meanBusy(floorBefore, floorAfter), before: floorBefore, after: floorAfter };
  await browser.close();
  browser = null;
  return result;
}

// ---- the table

const percent = (share) => `${(share * 100).toFixed(1)} %`;
const describeShares = (shares) => `${percent(shares.web + shares.program)} (web ${percent(shares.web)}, program ${percent(shares.program)})`;
const describeBusy = (share) => `${share.busy.toFixed(3)} (main thread CPU ${share.cpu.toFixed(3)})`;
const total = (shares) => shares.web + shares.program;
const times = (value, floor) => `${(value / floor).toFixed(2)}x`;
const verdict = (met) => (met ? "met" : "MISSED");
// A feed floor with the two readings of which it is the mean.
const floorShare = (floor, name) =>
  `${percent(total(floor))} (${name}; ${percent(total(floor.before))} before, ${percent(total(floor.after))} after)`;
const floorBusy = (floor) => `${describeBusy(floor)}; ${floor.before.busy.toFixed(3)} before, ${floor.after.busy.toFixed(3)} after`;

function printTable(window, page) {
  const lines = [];
  const row = (figure, now, floor, goal) => lines.push(`${figure.padEnd(60)} ${now.padEnd(45)} ${floor.padEnd(52)} ${goal}`);
  row("figure", "now", "floor", "goal");
  if (window) {
    const w = window.rows;
    const f = window.floor;
    const rest = total(w["playing, at rest"]);
    const above = total(w["playing, 10 viewer events/s"]) - rest;
    row("window, Dashboard, at rest", describeShares(w["dashboard, at rest"]), "", "");
    row("window, Settings (no live event shown), 10 viewer events/s", describeShares(w["settings, 10 viewer events/s"]), "", "");
    for (const [name, floorName] of [["dashboard, 10 viewer events/s", "feed 10/s"], ["dashboard, 50 viewer events/s", "feed 50/s"]]) {
      const value = total(w[name]);
      row(`window, Dashboard, ${name.split(", ")[1]}`, `${describeShares(w[name])} ${times(value, total(f[floorName]))}`,
        floorShare(f[floorName], floorName), `at most the floor: ${verdict(value <= total(f[floorName]))}`);
    }
    row("window, Now playing with the sample game, at rest", describeShares(w["playing, at rest"]), "",
      `at most 2 %: ${verdict(rest <= 0.02)}`);
    row("window, the same, 10 viewer events/s", describeShares(w["playing, 10 viewer events/s"]), "", "");
    row("window, the same, 10 viewer events/s, above its rest", `${percent(above)} ${times(above, total(f["feed 10/s"]))}`,
      floorShare(f["feed 10/s"], "feed 10/s"), `at most the floor: ${verdict(above <= total(f["feed 10/s"]))}`);
    const moving = total(w["playing, 5 game actions/s"]);
    row("window, the same, the game moving at 5 actions/s", `${describeShares(w["playing, 5 game actions/s"])} ${times(moving, total(f.canvas))}`,
      `${percent(total(f.canvas))} (canvas ${window.frame?.join(" x ") ?? "?"})`,
      `at most 1.2x the floor canvas: ${verdict(moving <= 1.2 * total(f.canvas))}`);
    const half10 = w["playing, 10/s half events, half actions"];
    row("window, the same, 10/s half events, half actions", `${describeShares(half10)} ${times(total(half10), total(f["feed 10/s"]))}`,
      floorShare(f["feed 10/s"], "feed 10/s"), "");
    const half50 = w["playing, 50/s half events, half actions"];
    row("window, the same, 50/s half and half", `${describeShares(half50)} ${times(total(half50), total(f["feed 50/s"]))}`,
      floorShare(f["feed 50/s"], "feed 50/s"), "");
    const m = window.memory;
    row(`window, web process memory over ${memoryMessages} more messages`,
      `${mib(m.start)} -> ${mib(m.before)} -> ${mib(m.end)} MiB` + (m.high ? ` (${mib(m.low)} to ${mib(m.high)} in its 2nd half)` : ""), "",
      `within 60 MiB of the start: ${verdict(m.end - m.start <= 60 * 1024)}`);
  }
  if (page) {
    const floor = page.floor["feed 50/s"];
    const dashboard = page.rows["dashboard, 50/s"];
    const playing = page.rows["playing, 50/s half and half"];
    row("Chromium, main thread busy, Dashboard, 50/s", `${describeBusy(dashboard)} ${times(dashboard.busy, floor.busy)}`,
      floorBusy(floor), `at most the floor page: ${verdict(dashboard.busy <= floor.busy)}`);
    row("Chromium, main thread busy, Now playing with the game, 50/s", `${describeBusy(playing)} ${times(playing.busy, floor.busy)}`,
      floorBusy(floor), `at most 1.3x the floor page: ${verdict(playing.busy <= 1.3 * floor.busy)}`);
  }
  console.log(lines.join("\n"));
  if (window) {
    const { sent, counts } = window.delivery;
    const whole = counts.events === sent.events && counts.actions === sent.actions && counts.feed === 80 && counts.rail === 80;
    console.log(
      `window delivery: sent ${sent.events} events and ${sent.actions} actions (${sent.unsent} not sent: no link), the page counted ` +
        `${counts.events} and ${counts.actions}; feeds hold ${counts.feed} and ${counts.rail} rows: ${whole ? "all there" : "NOT all there"}` +
        `; the long run took ${window.memory.seconds.toFixed(0)} s at ${memoryRate}/s`,
    );
  }
}

// ---- the run

const began = Date.now();
const load = () => loadavg().map((value) => value.toFixed(1)).join(" ");
console.log(
  `Vantorelle page on a busy stream - ${new Date().toISOString().slice(0, 16).replace("T", " ")} UTC, ${cpus().length} logical cores, ` +
    `load average ${load()}`,
);
console.log(
  `  ${seconds} s a figure after ${settleSeconds} s at the rate; shares of one core from /proc/<pid>/stat; build ${build}` +
    (cpuList ? `; window, host and floors pinned to CPUs ${cpuList}` : "") +
    `; nice ${execFileSync("nice").toString().trim()}`,
);
const floorBase = await serveFloor();
let windowResult = null;
let pageResult = null;
if (parts.has("window")) {
  const display = await startDisplay();
  windowResult = await measureWindow(display, floorBase);
}
if (parts.has("chromium")) pageResult = await measureChromium(floorBase);
console.log();
printTable(windowResult, pageResult);
console.log(`(load average at the end ${load()}; the run took ${((Date.now() - began) / 1000).toFixed(0)} s)`);
process.exit(0);

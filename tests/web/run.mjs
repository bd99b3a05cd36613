// Runs every page test file, a bounded number at once: each file starts its own host and
// Chromium, so running all of them together only makes each one slower than its own waits allow.
// VANTORELLE_PAGE_JOBS overrides the count; extra arguments go to `node --test`.
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { availableParallelism } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const fromMachine = Math.max(1, Math.floor(availableParallelism() / 2));
const jobs = Number.parseInt(process.env.VANTORELLE_PAGE_JOBS ?? "", 10) || fromMachine;
const files = readdirSync(here)
  .filter((name) => name.endsWith(".test.mjs"))
  .sort();
// The limit applies to each file as a whole as well as to each test: a file that hangs is ended
// after half an hour, far above the five minutes the slowest took beside two sanitized runs.
const args = ["--test", `--test-concurrency=${jobs}`, "--test-timeout=1800000", ...process.argv.slice(2), ...files];
console.log(`page tests: ${files.length} files, ${jobs} at once`);
const child = spawn(process.execPath, args, { cwd: here, stdio: "inherit" });
child.on("exit", (code, signal) => process.exit(signal ? 1 : code));

// Themes: the derived colours, the stored choice, the picker and the custom theme.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  account,
  mockApi,
  mockSession,
  openPage,
  screenshotPath,
  startHostAndBrowser,
  stopHostAndBrowser,
  waitFor,
} from "./harness.mjs";

let host;
let browser;
before(async () => ({ host, browser } = await startHostAndBrowser()));
after(() => stopHostAndBrowser({ host, browser }));

const NAMES = [
  "--bg",
  "--surface",
  "--surface2",
  "--input",
  "--border",
  "--ink",
  "--muted",
  "--accent",
  "--accent2",
  "--accent-hover",
  "--accent-ink",
  "--accent-text",
];

const rootVariables = (page) =>
  page.evaluate((names) => {
    const style = document.documentElement.style;
    const out = { theme: document.documentElement.dataset.theme, scheme: style.colorScheme };
    for (const name of names) out[name] = style.getPropertyValue(name);
    return out;
  }, NAMES);

const themed = async (storage) => {
  const opened = await openPage(browser, host, { storage });
  await opened.page.waitForFunction(() => document.documentElement.dataset.theme);
  return opened;
};

describe("derived colours", () => {
  const expected = {
    midnight: {
      theme: "midnight",
      scheme: "dark",
      "--bg": "#0d0e16",
      "--surface": "#171925",
      "--surface2": "#272834",
      "--input": "#090a0f",
      "--border": "#393a45",
      "--ink": "#f7f5fb",
      "--muted": "#9e9da4",
      "--accent": "#8253e4",
      "--accent2": "#c46bff",
      "--accent-hover": "#946be8",
      "--accent-ink": "#ffffff",
      "--accent-text": "#9e7aea",
    },
    // Light: edge black, the input mixed toward white.
    latte: {
      theme: "latte",
      scheme: "light",
      "--bg": "#eff1f5",
      "--surface": "#e6e9ef",
      "--surface2": "#dbdee6",
      "--input": "#fafbfc",
      "--border": "#cacdd7",
      "--ink": "#4c4f69",
      "--muted": "#5d606b",
      "--accent": "#8839ef",
      "--accent2": "#ea76cb",
      "--accent-hover": "#7531ce",
      "--accent-ink": "#ffffff",
      "--accent-text": "#7832d2",
    },
  };

  for (const [id, values] of Object.entries(expected)) {
    test(`${id} sets every variable`, async () => {
      const { page, context } = await themed({ "vantorelle-theme": id });
      assert.deepEqual(await rootVariables(page), values);
      await context.close();
    });
  }

  test("button text on the accent: white for Daylight, dark for Cyberpunk", async () => {
    for (const [id, ink] of [
      ["daylight", "#ffffff"],
      ["cyberpunk", "#14121a"],
    ]) {
      const { page, context } = await themed({ "vantorelle-theme": id });
      assert.equal((await rootVariables(page))["--accent-ink"], ink, id);
      await context.close();
    }
  });
});

describe("stored choice", () => {
  test("an unknown or missing id applies Midnight", async () => {
    for (const storage of [{ "vantorelle-theme": "no-such-theme" }, {}, { "vantorelle-theme": "custom" }]) {
      const { page, context } = await themed(storage);
      const values = await rootVariables(page);
      assert.equal(values.theme, "midnight", JSON.stringify(storage));
      assert.equal(values["--bg"], "#0d0e16");
      await context.close();
    }
  });

  test("a custom theme counts only when all five colours are six-digit hex", async () => {
    const base = { bg: "#202020", surface: "#303030", accent: "#ABCDEF", accent2: "#00ff00", ink: "#fafafa" };
    const cases = [
      [base, "custom"],
      [{ ...base, accent: "#abc" }, "midnight"],
      [{ ...base, ink: undefined }, "midnight"],
      [{ ...base, bg: "202020" }, "midnight"],
      ["not json", "midnight"],
    ];
    for (const [custom, theme] of cases) {
      const { page, context } = await themed({
        "vantorelle-theme": "custom",
        "vantorelle-theme-custom": typeof custom === "string" ? custom : JSON.stringify(custom),
      });
      const values = await rootVariables(page);
      assert.equal(values.theme, theme, JSON.stringify(custom));
      if (theme === "custom") {
        assert.equal(values["--accent"].toLowerCase(), "#abcdef");
        assert.equal(values["--bg"], "#202020");
      }
      await context.close();
    }
  });

  test("stored custom colours fill the pickers even while a preset is applied", async () => {
    const custom = { bg: "#101010", surface: "#202020", accent: "#ff0000", accent2: "#00ff00", ink: "#ffffff" };
    const { page, context } = await themed({ "vantorelle-theme": "nord", "vantorelle-theme-custom": JSON.stringify(custom) });
    assert.equal((await rootVariables(page)).theme, "nord");
    const pickers = await page.$$eval("#custom-pickers input", (inputs) => inputs.map((i) => [i.id, i.value]));
    assert.deepEqual(pickers, [
      ["custom-bg", "#101010"],
      ["custom-surface", "#202020"],
      ["custom-accent", "#ff0000"],
      ["custom-accent2", "#00ff00"],
      ["custom-ink", "#ffffff"],
    ]);
    await context.close();
  });
});

describe("picker", () => {
  test("38 cards in four groups, in order; a click applies, marks and stores the theme", async () => {
    const { page, context } = await themed({});
    const headings = await page.$$eval("#theme-picker h4", (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(headings, ["Dark", "Light", "Fruit & candy", "High contrast"]);
    const cards = await page.$$eval(".theme-card", (cs) => cs.map((c) => c.getAttribute("aria-label")));
    assert.equal(cards.length, 38);
    assert.equal(cards[0], "Midnight theme");
    assert.equal(cards[8], "Rosé Pine theme");
    assert.equal(cards[37], "High Contrast Light theme");
    assert.deepEqual(await page.$$eval(".theme-card.selected", (cs) => cs.map((c) => c.dataset.themeId)), ["midnight"]);
    assert.equal(await page.$eval('.theme-card[data-theme-id="midnight"] .theme-badge', (b) => b.textContent), "Go");

    const heard = page.evaluate(() => new Promise((resolve) => document.addEventListener("vantorelle-theme", () => resolve(true), { once: true })));
    await page.evaluate(() => document.querySelector('.theme-card[data-theme-id="solarized"]').click());
    assert.equal(await heard, true);
    const values = await rootVariables(page);
    assert.equal(values.theme, "solarized");
    assert.equal(values.scheme, "light");
    assert.deepEqual(await page.$$eval(".theme-card.selected", (cs) => cs.map((c) => c.dataset.themeId)), ["solarized"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-theme")), "solarized");
    // The pickers now hold the preset's colours, ready to adjust.
    assert.equal(await page.inputValue("#custom-bg"), "#fdf6e3");
    assert.equal(await page.$eval("#custom-theme", (b) => b.classList.contains("selected")), false);
    // Each card is painted in its own colours, not the page's.
    const card = await page.$eval('.theme-card[data-theme-id="ember"]', (c) => getComputedStyle(c).backgroundColor);
    assert.equal(card, "rgb(37, 27, 24)");
    await context.close();
  });

  test("changing a picker applies and stores the custom theme, with a warning for poor contrast", async () => {
    const { page, context } = await themed({});
    const set = (id, value) =>
      page.$eval(
        "#" + id,
        (input, v) => {
          input.value = v;
          input.dispatchEvent(new Event("input", { bubbles: true }));
        },
        value,
      );
    await set("custom-bg", "#202020");
    await set("custom-surface", "#808080");
    await set("custom-accent", "#808080");
    await set("custom-ink", "#888888");
    const values = await rootVariables(page);
    assert.equal(values.theme, "custom");
    assert.equal(values["--ink"], "#888888");
    // Twelve steps toward white do not reach 4.5 against mid grey: readable() stops there.
    assert.equal(values["--accent-text"], "#e3e3e3");
    assert.equal(
      await page.textContent("#custom-warning"),
      "Heads up: text is hard to read on the background or panels, and the accent barely stands out from the panels.",
    );
    assert.equal(await page.$eval("#custom-warning", (line) => line.classList.contains("hidden")), false);
    assert.equal(await page.textContent("#custom-pickers label:nth-child(5) code"), "#888888");
    assert.equal(await page.$eval("#custom-theme", (b) => b.classList.contains("selected")), true);
    assert.equal(await page.$$eval(".theme-card.selected", (cs) => cs.length), 0);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("vantorelle-theme-custom"))), {
      bg: "#202020",
      surface: "#808080",
      accent: "#808080",
      accent2: "#c46bff",
      ink: "#888888",
    });
    assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-theme")), "custom");

    await set("custom-ink", "#ffffff");
    await set("custom-surface", "#000000");
    await set("custom-bg", "#000000");
    await set("custom-accent", "#101010");
    assert.equal(await page.textContent("#custom-warning"), "Heads up: the accent barely stands out from the panels.");
    await set("custom-accent", "#ffcc00");
    assert.equal(await page.$eval("#custom-warning", (line) => line.classList.contains("hidden")), true);

    // After a reload the custom theme comes back from storage.
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "custom");
    assert.equal((await rootVariables(page))["--accent"], "#ffcc00");
    await context.close();
  });

  test("a refused storage only loses the preference", async () => {
    const { page, context, problems } = await openPage(browser, host, {
      before: (p) =>
        p.addInitScript(() => {
          Storage.prototype.setItem = () => {
            throw new DOMException("quota", "QuotaExceededError");
          };
          Storage.prototype.getItem = () => {
            throw new DOMException("denied", "SecurityError");
          };
        }),
    });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "midnight");
    await page.evaluate(() => document.querySelector('.theme-card[data-theme-id="mint"]').click());
    assert.equal((await rootVariables(page)).theme, "mint");
    // Only the browser's line about the refused account read, no script error.
    assert.deepEqual(
      problems.filter((p) => !p.includes("Failed to load resource")),
      [],
    );
    await context.close();
  });
});

describe("screenshots", () => {
  for (const id of ["midnight", "daylight"]) {
    test(`sign-in card and dashboard in ${id}`, async () => {
      const { page, context } = await openPage(browser, host, {
        storage: { "vantorelle-theme": id },
        before: async (p) => {
          await p.route("**/api/account", (route) => route.fulfill({ status: 401, contentType: "application/json", body: "{}" }));
        },
      });
      await page.waitForFunction(() => document.documentElement.dataset.theme);
      await page.screenshot({ path: screenshotPath(`sign-in-${id}.png`) });

      const studioContext = await browser.newContext({ viewport: { width: 1320, height: 900 } });
      await studioContext.addCookies(host.cookies);
      const studio = await studioContext.newPage();
      await studio.addInitScript((theme) => localStorage.setItem("vantorelle-theme", theme), id);
      const session = await mockSession(studio);
      await mockApi(studio, {
        "/api/account": () => ({ body: account({ state: "online" }, { displayName: "Nova Lights", serverIdentity: "3f:9a:c1:07" }) }),
        "/api/catalog": () => ({ body: { games: [] } }),
        "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
        "/api/update": () => ({ body: { version: "1.1.0", url: "https://vantorelle.com/download", current: "1.0.0" } }),
      });
      await studio.goto(host.base + "/");
      await studio.waitForSelector("#studio:not(.hidden)");
      await session.opened();
      await studio.evaluate(() => {
        window.VantorelleState.selected = null;
        document.getElementById("handle").value = "@novalights";
      });
      session.push({ type: "source-status", connected: true, source: "tiktok", detail: "Connected to @novalights's LIVE." });
      const events = [
        { kind: "chat", user: { nickname: "Mira" }, comment: "this game is wild" },
        { kind: "gift", user: { nickname: "Theo" }, giftName: "Rose", diamondCount: 1, repeatCount: 5 },
        { kind: "like", user: { uniqueId: "sam.plays" } },
        { kind: "gift", user: "Jun", giftName: "Galaxy", diamondCount: 1000, repeatCount: 1 },
        { kind: "follow", user: { nickname: "Ava" } },
      ];
      for (const event of events) session.push({ type: "live-event", event });
      session.push({ type: "action", action: { type: "spawn" } });
      await studio.waitForFunction(() => document.getElementById("actions-count").textContent === "1");
      await waitFor(() => studio.locator("#update-banner").isVisible(), { what: "update banner" });
      await studio.screenshot({ path: screenshotPath(`dashboard-${id}.png`) });
      await studio.click('.nav [data-page="settings"]');
      await studio.screenshot({ path: screenshotPath(`settings-${id}.png`), fullPage: true });
      await studioContext.close();
      await context.close();
    });
  }
});

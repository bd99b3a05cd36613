// The page shell: the launch road, the screens and views, the dialog and sign-out.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  account,
  bootstrap,
  mockApi,
  mockSession,
  openPage,
  repliesRead,
  screenshotPath,
  startHostAndBrowser,
  stopHostAndBrowser,
  waitFor,
} from "./harness.mjs";

let host;
let browser;
before(async () => ({ host, browser } = await startHostAndBrowser()));
after(() => stopHostAndBrowser({ host, browser }));

const visible = (page, selector) => page.locator(selector).isVisible();

describe("launch and start-up", () => {
  test("the launch address sets the cookie and lands on the sign-in card", async () => {
    const landed = await bootstrap(browser, host);
    assert.equal(landed.url, host.base + "/");
    assert.equal(landed.status, 200);
    const cookie = host.cookies.find((c) => c.name === "vt_local");
    assert.ok(cookie, "vt_local cookie");
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, "Strict");
  });

  test("without a session the sign-in card stays, with no message and no script problem", async () => {
    const failedLoads = [];
    const { page, problems, context } = await openPage(browser, host, {
      before: (p) => {
        p.on("requestfailed", (request) => failedLoads.push(request.url()));
        p.on("response", (response) => {
          if (response.status() >= 400 && !response.url().endsWith("/api/account")) failedLoads.push(response.url());
        });
      },
    });
    assert.equal(await page.title(), "Vantorelle Studio");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "midnight");
    assert.equal(await visible(page, "#login-form"), true);
    assert.equal(await visible(page, "#studio"), false);
    for (const id of ["signup-form", "verify-form", "forgot-form", "vt-dialog", "app-lock", "offline-lock"]) {
      assert.equal(await visible(page, "#" + id), false, id);
    }
    assert.equal(await page.textContent("#login-error"), "");
    assert.equal(await page.evaluate(() => typeof window.VantorelleState), "object");
    assert.equal(await page.evaluate(() => typeof window.VantorelleDialog), "function");
    assert.equal(await page.evaluate(() => typeof window.VantorelleSend), "function");
    // Both scripts ran under the page's own content security policy, the logo loaded.
    assert.equal(await page.evaluate(() => document.querySelector(".brand img").naturalWidth), 256);
    // The refused account read is the browser's own console line, not a script problem.
    assert.deepEqual(
      problems.filter((p) => !p.includes("Failed to load resource")),
      [],
    );
    assert.deepEqual(failedLoads, []);
    await page.screenshot({ path: screenshotPath("sign-in-midnight.png") });
    await context.close();
  });

  test("a reply that is not JSON or not 200 leaves the sign-in screen", async () => {
    for (const answer of [
      (route) => route.fulfill({ status: 200, contentType: "text/plain", body: "hello" }),
      (route) => route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify(account()) }),
      (route) => route.abort(),
    ]) {
      const { page, context } = await openPage(browser, host, { before: (p) => p.route("**/api/account", answer) });
      await page.waitForLoadState("load");
      await repliesRead(page, "/api/account");
      assert.equal(await visible(page, "#login-form"), true);
      assert.equal(await visible(page, "#studio"), false);
      assert.equal(await page.textContent("#login-error"), "");
      await context.close();
    }
  });

  test("a signed-in account enters the studio in the start-up order", async () => {
    let calls;
    let session;
    const { page, context, problems } = await openPage(browser, host, {
      before: async (p) => {
        session = await mockSession(p);
        calls = await mockApi(p, {
          "/api/account": () => ({ body: account({ state: "online" }, { displayName: "Nova", serverIdentity: "ab:cd" }) }),
          "/api/catalog": () => ({ body: { games: [{ id: "tumblo", title: "Tumblo" }] } }),
          "/api/account/deletion": () => ({ body: { deleteAfter: null } }),
          "/api/update": () => ({ body: { version: "1.0.0", url: "https://example.test/u", current: "1.0.0" } }),
        });
      },
    });
    await page.waitForSelector("#studio:not(.hidden)");
    await waitFor(() => calls.some((c) => c.path === "/api/update"), { what: "update check" });
    assert.deepEqual(
      calls.map((c) => c.path),
      ["/api/account", "/api/catalog", "/api/account", "/api/account/deletion", "/api/update"],
    );
    await session.opened();
    assert.equal(await page.textContent("#account-name"), "Nova");
    assert.equal(await page.textContent("#account-display"), "Nova");
    assert.equal(await page.textContent("#account-email"), "streamer@example.test");
    assert.equal(await page.textContent("#account-identity"), "Server identity verified (fingerprint ab:cd)");
    assert.equal(await page.textContent("#connection-label"), "Vantorelle connected");
    assert.equal(await visible(page, "#login-screen"), false);
    assert.equal(
      await page.$eval("#login-form", (card) => card.classList.contains("hidden")),
      false,
      "the sign-in card is ready for the next sign-out",
    );
    assert.equal(await page.evaluate(() => window.VantorelleState.games.length), 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("an e-mail stands in for an empty display name", async () => {
    const { page, context } = await openPage(browser, host, {
      before: async (p) => {
        await mockSession(p);
        await mockApi(p, { "/api/account": () => ({ body: account({ state: "connecting" }, { displayName: "" }) }) });
      },
    });
    await page.waitForSelector("#studio:not(.hidden)");
    assert.equal(await page.textContent("#account-name"), "streamer@example.test");
    assert.equal(await page.textContent("#connection-label"), "Connecting…");
    await context.close();
  });
});

describe("views", () => {
  test("navigation shows one view at a time with its title", async () => {
    let calls;
    const creativeEvents = [];
    const { page, context } = await openPage(browser, host, {
      before: async (p) => {
        await mockSession(p);
        calls = await mockApi(p, {
          // Online: a link left connecting would bring up the offline lock over the views on a
          // machine slow enough for the walk to outlast its grace.
          "/api/account": () => ({ body: account({ state: "online" }) }),
          "/api/catalog": () => ({ body: [] }),
        });
        await p.exposeFunction("creativeShown", () => creativeEvents.push(1));
        await p.addInitScript(() => window.addEventListener("vantorelle:creative", () => window.creativeShown()));
      },
    });
    await page.waitForSelector("#studio:not(.hidden)");
    const table = [
      ["games", "Games"],
      ["playing", "Now playing"],
      ["creative", "Actions & overlays"],
      ["settings", "Settings"],
      ["dashboard", "Dashboard"],
    ];
    for (const [view, title] of table) {
      await page.click(`.nav [data-page="${view}"]`);
      assert.equal(await page.textContent("#page-title"), title);
      const shown = await page.$$eval("section.page", (pages) => pages.filter((p) => !p.classList.contains("hidden")).map((p) => p.id));
      assert.deepEqual(shown, ["page-" + view]);
      const active = await page.$$eval(".nav [data-page].active", (items) => items.map((i) => i.dataset.page));
      assert.deepEqual(active, [view]);
    }
    assert.equal(creativeEvents.length, 1);
    // Showing the games view reloads the catalogue while signed in.
    const catalogCalls = () => calls.filter((c) => c.path === "/api/catalog").length;
    const earlier = catalogCalls();
    await page.click('.nav [data-page="games"]');
    await waitFor(() => catalogCalls() === earlier + 1, { what: "the catalogue asked for again" });
    await page.click('.nav [data-page="dashboard"]');

    await page.click("text=Browse games");
    assert.equal(await page.textContent("#page-title"), "Games");
    await page.evaluate(() => {
      const link = document.createElement("button");
      link.dataset.page = "actions";
      link.id = "to-actions";
      document.body.append(link);
      const odd = document.createElement("button");
      odd.dataset.page = "nowhere";
      odd.id = "to-nowhere";
      document.body.append(odd);
    });
    await page.click("#to-actions");
    assert.equal(await page.textContent("#page-title"), "Now playing");
    await page.click("#to-nowhere");
    assert.equal(await page.textContent("#page-title"), "Now playing");
    await context.close();
  });
  test("a new view opens at its top, whatever the last one was scrolled to", async () => {
    // A window so low that the dashboard, the editor and the settings all scroll.
    const { page, context } = await openPage(browser, host, {
      viewport: { width: 1100, height: 420 },
      before: async (p) => {
        await mockSession(p);
        await mockApi(p, {
          "/api/account": () => ({ body: account({ state: "online" }) }),
          "/api/catalog": () => ({ body: [] }),
        });
      },
    });
    await page.waitForSelector("#studio:not(.hidden)");
    const inSight = (selector) =>
      page.$eval(selector, (element) => {
        const box = element.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      });
    // [from, to]: the new view longer than the old one's offset, shorter, and the views that do
    // not scroll at all.
    const steps = [
      ["dashboard", "creative"],
      ["settings", "dashboard"],
      ["creative", "settings"],
      ["settings", "games"],
      ["dashboard", "playing"],
    ];
    for (const [from, to] of steps) {
      await page.click(`.nav [data-page="${from}"]`);
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      assert.ok((await page.evaluate(() => window.scrollY)) > 0, `${from} scrolls`);
      await page.click(`.nav [data-page="${to}"]`);
      assert.equal(await page.evaluate(() => window.scrollY), 0, `${from} to ${to}`);
      assert.deepEqual([await inSight("#page-title"), await inSight("#sign-out")], [true, true], `${from} to ${to}`);
    }
    await context.close();
  });
});

describe("dialog", () => {
  test("resolves once: OK and Enter true, Cancel, Escape and the backdrop false", async () => {
    const { page, context } = await openPage(browser, host);
    const ask = (args) =>
      page.evaluate((a) => {
        window.dialogResult = window.VantorelleDialog(...a).then((r) => (window.dialogAnswer = r));
        window.dialogAnswer = undefined;
      }, args);
    const answer = () => page.evaluate(() => window.dialogResult);

    await ask(["Remove it?", "It goes for good.", "Remove", "Keep", true, "✕"]);
    assert.equal(await page.textContent("#vt-dialog-title"), "Remove it?");
    assert.equal(await page.textContent("#vt-dialog-text"), "It goes for good.");
    assert.equal(await page.textContent("#vt-dialog-icon"), "✕");
    assert.equal(await page.textContent("#vt-dialog-ok"), "Remove");
    assert.equal(await page.textContent("#vt-dialog-cancel"), "Keep");
    assert.equal(await page.getAttribute("#vt-dialog-ok", "class"), "danger");
    assert.equal(await page.evaluate(() => document.activeElement.id), "vt-dialog-ok");
    await page.click("#vt-dialog-ok");
    assert.equal(await answer(), true);
    assert.equal(await visible(page, "#vt-dialog"), false);

    await ask(["Plain"]);
    assert.equal(await page.textContent("#vt-dialog-ok"), "OK");
    assert.equal(await page.textContent("#vt-dialog-cancel"), "Cancel");
    assert.equal(await page.textContent("#vt-dialog-icon"), "!");
    assert.equal(await page.textContent("#vt-dialog-text"), "");
    assert.equal(await page.getAttribute("#vt-dialog-ok", "class"), "primary");
    await page.click("#vt-dialog-cancel");
    assert.equal(await answer(), false);

    await ask(["Keys"]);
    await page.keyboard.press("Enter");
    assert.equal(await answer(), true);
    await ask(["Keys"]);
    await page.keyboard.press("Escape");
    assert.equal(await answer(), false);

    await ask(["Backdrop"]);
    await page.mouse.click(5, 5);
    assert.equal(await answer(), false);

    // Without a cancel button the backdrop does nothing, Escape still answers false.
    await ask(["Only OK", "", "Fine", ""]);
    assert.equal(await visible(page, "#vt-dialog-cancel"), false);
    await page.mouse.click(5, 5);
    assert.equal(await visible(page, "#vt-dialog"), true);
    assert.equal(await page.evaluate(() => window.dialogAnswer), undefined);
    await page.keyboard.press("Escape");
    assert.equal(await answer(), false);

    // Enter while the dialog is open does not reach the form behind it.
    await page.fill("#email", "a@b.test");
    await ask(["Keys"]);
    await page.focus("#email");
    await page.keyboard.press("Enter");
    assert.equal(await answer(), true);
    assert.equal(await page.textContent("#login-error"), "");
    await context.close();
  });
});

describe("sign-out", () => {
  for (const [name, answer] of [
    ["answered", () => ({ body: { ok: true } })],
    ["failed", () => ({ abort: true })],
  ]) {
    test(`closes the socket and reloads the page when the logout request was ${name}`, async () => {
      let signedIn = true;
      let session;
      let calls;
      const { page, context } = await openPage(browser, host, {
        before: async (p) => {
          session = await mockSession(p);
          calls = await mockApi(p, {
            "/api/account": () => (signedIn ? { body: account({ state: "online" }) } : { status: 401, body: { error: "Not signed in." } }),
            "/api/catalog": () => ({ body: [] }),
            "/api/auth/logout": () => {
              signedIn = false;
              return answer();
            },
          });
        },
      });
      await page.waitForSelector("#studio:not(.hidden)");
      await session.opened();
      let closed = false;
      session.sockets[0].onClose(() => (closed = true));
      await page.click("#sign-out");
      await page.waitForSelector("#login-form:not(.hidden)");
      await waitFor(() => !signedIn && calls.filter((c) => c.path === "/api/account").length >= 3, { what: "reload" });
      await waitFor(() => closed, { what: "socket closed" });
      assert.equal(await visible(page, "#studio"), false);
      assert.equal(session.sockets.length, 1, "no reconnect after sign-out");
      await context.close();
    });
  }

  test("the settings' Sign out does what the top bar's does", async () => {
    let calls;
    const { page, context } = await openPage(browser, host, {
      before: async (p) => {
        await mockSession(p);
        calls = await mockApi(p, {
          "/api/account": () => ({ body: account({ state: "connecting" }) }),
          "/api/auth/logout": () => ({ body: { ok: true } }),
        });
      },
    });
    await page.waitForSelector("#studio:not(.hidden)");
    await page.click('.nav [data-page="settings"]');
    await Promise.all([page.waitForEvent("load"), page.click("#settings-sign-out")]);
    assert.equal(calls.filter((c) => c.path === "/api/auth/logout").length, 1);
    await context.close();
  });
});

// The wallet page in chromium against a stand-in of the program: every test
// writes the program's answers itself, so it can also answer what the real
// program never would (markup in an id, a reply held back past a lock).
// Usage: node wallet_page_test.mjs   (ZUV_ARTEFACTS names the screenshot folder)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import {
  artefactDir, Bridge, builtPolicy, isHidden, launch, openPage, pageError, pageFiles, pagePolicy, settled, StandIn,
  started, status, text, texts, value, waitStatus,
} from "./wallet_page.mjs";

const NODE = "http://127.0.0.1:18880";
const TRANSPARENT = "zuvdev2" + "ab".repeat(32) + "0badc0de";
const SHIELDED = "zuvshielddev1" + "q".repeat(70);
const MARKUP = "<img src=x onerror=\"window.pwned=1\"><b id=\"injected\">x</b>";
const LONG_ID = "f".repeat(300);

function unlocked(over = {}) {
  return { account: 0, address_index: 0, file: "alice", locked: false, node: NODE, rpc_configured: true,
    shielded_address: SHIELDED, transparent_address: TRANSPARENT, ...over };
}

function lockedReply(node = NODE) {
  return { locked: true, node, rpc_configured: false };
}

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

// Opens the page against a stand-in with `handlers`; the page has run its
// start-up (session, list) when this returns.
async function open(handlers = {}, options = {}) {
  const standIn = new StandIn(handlers);
  const bridge = new Bridge(standIn);
  const opened = await openPage(browser, bridge, options);
  await bridge.until((b) => b.actions().includes("list"), "the start-up requests");
  await opened.page.waitForFunction(() => document.getElementById("wallet-list").options.length >= 1);
  return { ...opened, bridge, standIn };
}

async function openUnlocked(handlers = {}, options = {}) {
  const opened = await open({ session: () => unlocked(), ...handlers }, options);
  await opened.page.locator("#unlocked").waitFor();
  return opened;
}

// Every test ends here: the browser reported nothing, then the context closes.
async function finish(opened) {
  assert.deepEqual(opened.problems, [], "the browser reported problems");
  assert.equal(await opened.page.evaluate(() => window.pwned), undefined, "markup ran");
  await opened.close();
}

const nav = (page, name) => page.click(`nav button[data-page="${name}"]`);

async function setField(page, id, text) {
  await page.evaluate(([i, t]) => {
    document.getElementById(i).value = t;
  }, [id, text]);
}

async function disabledButtons(page) {
  return page.$$eval("button", (bs) => bs.filter((b) => b.disabled).map((b) => b.id || b.textContent));
}

describe("document", () => {
  test("head, regions, controls and texts match the fixture; no inline behaviour anywhere", async () => {
    const opened = await open();
    const { page } = opened;
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]').content,
      sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href")),
      scripts: [...document.scripts].map((s) => s.getAttribute("src")),
      lastIsScript: document.body.lastElementChild.tagName === "SCRIPT",
      regions: [...document.body.children].map((e) => e.tagName),
    }));
    assert.deepEqual(head, { lang: texts.document.lang, title: texts.document.title, charset: "UTF-8",
      viewport: texts.document.viewport, sheets: ["style.css"], scripts: ["app.js"], lastIsScript: true,
      regions: ["ASIDE", "MAIN", "SCRIPT"] });

    const inline = await page.evaluate(() => ({
      styleElements: document.querySelectorAll("style").length,
      styleAttributes: document.querySelectorAll("[style]").length,
      handlers: [...document.querySelectorAll("*")].flatMap((e) => [...e.attributes].map((a) => a.name))
        .filter((n) => n.startsWith("on")),
      inlineScripts: [...document.scripts].filter((s) => s.textContent.trim() !== "").length,
    }));
    assert.deepEqual(inline, { styleElements: 0, styleAttributes: 0, handlers: [], inlineScripts: 0 });

    const navigation = await page.$$eval("nav button", (bs) => bs.map((b) => [b.dataset.page, b.textContent,
      b.classList.contains("selected")]));
    assert.deepEqual(navigation, Object.entries(texts.nav).map(([p, label]) => [p, label, p === "overview"]));

    // Each control sits inside its label, whose own text is the fixture's.
    const labels = await page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
      const label = document.getElementById(id).closest("label");
      const own = label ? [...label.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join("") : null;
      return [id, own];
    })), Object.keys(texts.labels));
    assert.deepEqual(labels, texts.labels);
    assert.equal(await page.evaluate(() => document.getElementById("account").parentElement.firstChild.data),
      texts.static.accountLabel);

    for (const [id, placeholder] of Object.entries(texts.placeholders)) {
      assert.equal(await page.getAttribute("#" + id, "placeholder"), placeholder, id);
    }
    for (const [id, label] of Object.entries(texts.buttons)) {
      assert.equal(await text(page, "#" + id), label, id);
      assert.equal(await page.getAttribute("#" + id, "type"), "button", id);
    }
    for (const [form, label] of Object.entries(texts.submits)) {
      assert.deepEqual(await page.$$eval(`#${form} button`, (bs) => bs.filter((b) => b.type === "submit")
        .map((b) => b.textContent)), [label], form);
    }
    assert.deepEqual(await page.$$eval("#mode option", (os) => os.map((o) => [o.value, o.textContent, o.selected])),
      Object.entries(texts.modes).map(([v, label], i) => [v, label, i === 0]));
    assert.deepEqual(await page.$$eval("#wallet-list option", (os) => os.map((o) => [o.value, o.textContent])),
      [["", texts.initial.walletListEntry]]);
    assert.deepEqual(await page.$$eval("thead th", (ths) => ths.map((t) => t.textContent)), texts.static.historyHeads);

    // Initial values, states and attributes the script and the style rely on.
    assert.equal(await value(page, "#new-name"), texts.initial.walletName);
    assert.equal(await value(page, "#fee"), texts.initial.fee);
    assert.equal(await value(page, "#node-url"), texts.initial.node);
    assert.equal(await value(page, "#account"), texts.initial.account);
    for (const id of ["private-balance", "public-balance", "locked-balance"]) {
      assert.equal(await text(page, "#" + id), texts.initial.figure, id);
    }
    assert.equal(await text(page, "#sync-state"), texts.initial.syncState);
    assert.equal(await text(page, "#mode-help"), texts.modeHelp.private);
    assert.equal(await text(page, "#title"), texts.titles.locked);
    assert.deepEqual(await status(page), { text: "", error: false });
    const hidden = await page.evaluate(() => Object.fromEntries(["locked", "unlocked", "lock", "overview", "send",
      "receive", "history", "settings", "preview", "recovery-words"].map((id) => [id, document.getElementById(id).hidden])));
    assert.deepEqual(hidden, { locked: false, unlocked: true, lock: true, overview: false, send: true, receive: true,
      history: true, settings: true, preview: true, "recovery-words": true });
    const attributes = await page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      return {
        message: [el("message").tagName, el("message").getAttribute("role"), el("message").getAttribute("aria-live")],
        qr: [el("qr").alt, el("qr").getAttribute("width"), el("qr").getAttribute("height"), el("qr").hasAttribute("src")],
        paymentRequest: el("payment-request").getAttribute("aria-label"),
        readOnly: ["wallet-path", "receive-address", "payment-request", "mining-address"].filter((i) => el(i).readOnly),
        rows: ["restore-words", "receive-address", "payment-request", "mining-address"].map((i) => el(i).rows),
        required: ["new-name", "new-password", "new-confirm", "wallet-path", "unlock-password", "recipient", "amount",
          "fee", "node-url", "rpc-token", "recovery-password"].filter((i) => el(i).required),
        notRequired: ["restore-words", "request-amount"].filter((i) => !el(i).required),
        minLength: [el("new-password").minLength, el("new-confirm").minLength, el("rpc-token").minLength],
        autocomplete: ["new-name", "new-password", "new-confirm", "restore-words", "unlock-password", "recipient",
          "amount", "rpc-token", "recovery-password"].map((i) => el(i).getAttribute("autocomplete")),
        spellcheck: [el("restore-words").spellcheck, el("recipient").spellcheck],
        inputMode: [el("amount").inputMode, el("request-amount").inputMode],
        types: ["new-password", "new-confirm", "unlock-password", "rpc-token", "recovery-password", "fee", "account"]
          .map((i) => el(i).type),
        account: [el("account").min, el("account").max],
        fee: [el("fee").min, el("fee").step],
        levels: [el("title").tagName, el("public-balance").tagName, el("locked-balance").tagName,
          el("private-balance").tagName, el("preview-text").tagName, el("recovery-words").tagName],
        recoveryClass: el("recovery-words").className,
      };
    });
    assert.deepEqual(attributes, {
      message: ["P", "status", "polite"],
      qr: [texts.static.qrAlt, "240", "240", false],
      paymentRequest: texts.static.paymentRequestName,
      readOnly: ["wallet-path", "receive-address", "payment-request", "mining-address"],
      rows: [3, 3, 3, 3],
      required: ["new-name", "new-password", "new-confirm", "wallet-path", "unlock-password", "recipient", "amount",
        "fee", "node-url", "rpc-token", "recovery-password"],
      notRequired: ["restore-words", "request-amount"],
      minLength: [12, 12, 32],
      autocomplete: ["off", "new-password", "new-password", "off", "current-password", "off", "off", "off", "off"],
      spellcheck: [false, false],
      inputMode: ["decimal", "decimal"],
      types: ["password", "password", "password", "password", "password", "number", "number"],
      account: ["0", "2147483647"],
      fee: ["1", ""],
      levels: ["H1", "H2", "H2", "STRONG", "PRE", "P"],
      recoveryClass: "recovery",
    });

    // Every text on the page is one the fixture knows, and every fixture text
    // of the document is on the page.
    const s = texts.static;
    const known = [...Object.values(texts.nav), ...s.brand, s.sidebarEyebrow, ...s.sidebarBottom, s.headerEyebrow,
      s.notice, s.footer, ...s.headings, ...s.paragraphs, ...s.captions, s.balanceUnit, s.miningNote, s.accountLabel,
      ...s.historyHeads, ...Object.values(texts.labels), ...Object.values(texts.buttons),
      ...Object.values(texts.submits), ...Object.values(texts.modes), texts.modeHelp.private,
      texts.initial.walletListEntry, texts.initial.figure, texts.initial.syncState, texts.titles.locked]
      .map((t) => t.trim());
    const shown = await page.evaluate(() => {
      const found = [];
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) {
        const t = walk.currentNode.data.trim();
        if (t !== "" && walk.currentNode.parentElement.tagName !== "SCRIPT") found.push(t);
      }
      return found;
    });
    assert.deepEqual(shown.filter((t) => !known.includes(t)), [], "texts the fixture does not know");
    assert.deepEqual(known.filter((t) => !shown.includes(t)), [], "fixture texts missing from the page");
    await finish(opened);
  });

  test("served under the window's policy: the page runs, injected inline script and fetch do not", async () => {
    const files = pageFiles();
    const policy = pagePolicy(files);
    assert.equal(policy, builtPolicy(files));
    assert.equal(policy.split("; ").length, 8);
    const opened = await open();
    const { page } = opened;
    const blocked = await page.evaluate(async () => {
      const s = document.createElement("script");
      s.textContent = "window.ranInline = 1";
      document.body.append(s);
      let fetched = "ran";
      try {
        await fetch("http://127.0.0.1:18880/status");
      } catch {
        fetched = "blocked";
      }
      return [window.ranInline, fetched];
    });
    assert.deepEqual(blocked, [undefined, "blocked"]);
    // The refusals are the policy's console reports; nothing else.
    const reports = opened.problems.splice(0);
    assert.ok(reports.every((p) => p.includes("Content Security Policy")), reports.join("\n"));
    assert.ok(reports.some((p) => p.includes("inline script")), reports.join("\n"));
    assert.ok(reports.some((p) => p.includes("connect-src 'none'")), reports.join("\n"));
    await finish(opened);
  });
});

describe("outside the program", () => {
  test("the locked view stays and every action fails with the outside message", async () => {
    const opened = await openPage(browser, null, { outside: true });
    const { page } = opened;
    const outside = pageError(texts.errors.outside);
    await waitStatus(page, outside, true);
    assert.equal(await isHidden(page, "locked"), false);
    assert.equal(await isHidden(page, "unlocked"), true);
    assert.equal(await isHidden(page, "lock"), true);
    assert.equal(await text(page, "#title"), texts.titles.locked);

    await page.fill("#new-password", "correct horse battery");
    await page.fill("#new-confirm", "correct horse battery");
    await page.click("#create-form button[type=submit]");
    await waitStatus(page, outside, true);
    await page.evaluate(() => {
      document.getElementById("message").textContent = "";
    });
    await page.click("#choose-wallet");
    await waitStatus(page, outside, true);
    assert.deepEqual(await disabledButtons(page), []);
    await finish(opened);
  });
});

describe("amounts", () => {
  test("coin: atoms to a text with eight decimals", async () => {
    const opened = await open();
    const cases = [[0, "0.00000000"], [1, "0.00000001"], [100000000, "1.00000000"], [998174766, "9.98174766"],
      [2100000000000000, "21000000.00000000"], [123456789012, "1234.56789012"], [99999999, "0.99999999"]];
    const got = await opened.page.evaluate((cs) => cs.map(([a]) => coin(a)), cases);
    assert.deepEqual(got, cases.map(([, t]) => t));
    await finish(opened);
  });

  test("atoms: coin texts to whole atoms, or the format or range message", async () => {
    const opened = await open();
    const format = pageError(texts.errors.amountFormat);
    const range = pageError(texts.errors.amountRange);
    const cases = [
      ["1", 100000000], [" 0.5 ", 50000000], ["0.00000001", 1], ["21000000", 2100000000000000],
      ["21000000.00000000", 2100000000000000], ["12345678.9", 1234567890000000], ["9.98174766", 998174766],
      ["\t3.25\n", 325000000],
      ["0", range], ["0.0", range], ["0.00000000", range], ["21000000.00000001", range], ["99999999", range],
      ["01", format], [".5", format], ["5.", format], ["1,5", format], ["+1", format], ["-1", format], ["", format],
      ["   ", format], ["0.123456789", format], ["123456789", format], ["1e3", format], ["0x10", format],
      ["1 000", format], ["١", format], ["1.5.0", format],
    ];
    const got = await opened.page.evaluate((cs) => cs.map(([t]) => {
      try {
        return atoms(t);
      } catch (e) {
        return String(e);
      }
    }), cases);
    assert.deepEqual(got, cases.map(([, want]) => want));
    await finish(opened);
  });
});

describe("field validation by the web view", () => {
  test("name pattern, passwords, fee and token", async () => {
    // Typed as a user types: a length rule holds only for a value the user edited.
    const validity = async (page, id, values) => {
      const results = [];
      for (const v of values) {
        await page.fill("#" + id, v);
        results.push(await page.$eval("#" + id, (el) => el.checkValidity()));
      }
      return results;
    };
    const check = async (page, table) => {
      for (const [id, cases] of Object.entries(table)) {
        assert.deepEqual(await validity(page, id, cases.map(([v]) => v)), cases.map(([, ok]) => ok), id);
      }
    };
    const unlockedPage = await openUnlocked();
    await nav(unlockedPage.page, "send");
    await check(unlockedPage.page, {
      fee: [["0", false], ["-1", false], ["1.5", false], ["1", true], ["1000", true], ["9007199254740993", true],
        ["", false]],
    });
    await nav(unlockedPage.page, "settings");
    await check(unlockedPage.page, { "rpc-token": [["x".repeat(31), false], ["x".repeat(32), true], ["", false]] });
    await finish(unlockedPage);

    const opened = await open();
    const { page } = opened;
    await check(page, {
      "new-name": [["wallet-1", true], ["a".repeat(40), true], ["a".repeat(41), false], ["", false],
        ["my wallet", false], ["my.wallet", false], ["-", true], ["_-_", true], ["Zz09_-", true], ["çanta", false],
        ["a/b", false], ["a\\b", false]],
      "new-password": [["12345678901", false], ["123456789012", true], ["", false]],
      "new-confirm": [["12345678901", false], ["123456789012", true]],
    });

    // A stopped submission sends nothing; an empty read-only path is not stopped.
    await page.fill("#new-name", "a".repeat(41));
    await page.fill("#new-password", "correct horse battery");
    await page.fill("#new-confirm", "correct horse battery");
    await page.click("#create-form button[type=submit]");
    await page.fill("#unlock-password", "correct horse battery");
    opened.standIn.on("unlock", () => {
      throw "Bir .wallet dosyası seçin";
    });
    await page.click("#unlock-form button[type=submit]");
    await waitStatus(page, texts.program.chooseWallet, true);
    assert.deepEqual(opened.bridge.actions(), ["session", "list", "unlock"]);
    assert.equal(opened.bridge.requests[2].path, "");
    await finish(opened);
  });
});

describe("locked view", () => {
  test("create: a mismatch keeps every field; success sends trimmed words, empties the secrets, unlocks, lists", async () => {
    let lists = 0;
    const opened = await open({
      create: () => unlocked({ file: "savings" }),
      list: () => (++lists === 1 ? [] : [{ name: "savings", path: "/data/wallets/savings.wallet" }]),
    });
    const { page } = opened;
    await page.fill("#new-name", "savings");
    await page.fill("#new-password", "correct horse battery");
    await page.fill("#new-confirm", "correct horse batterz");
    await page.fill("#restore-words", "  abandon ability  ");
    await page.click("#create-form button[type=submit]");
    await waitStatus(page, pageError(texts.errors.passwordMismatch), true);
    assert.deepEqual([await value(page, "#new-password"), await value(page, "#new-confirm"),
      await value(page, "#restore-words"), await value(page, "#new-name")],
    ["correct horse battery", "correct horse batterz", "  abandon ability  ", "savings"]);
    assert.ok(!opened.bridge.actions().includes("create"));

    await page.fill("#new-confirm", "correct horse battery");
    await page.click("#create-form button[type=submit]");
    await waitStatus(page, texts.progress.created, false);
    assert.deepEqual(opened.bridge.requests.find((r) => r.action === "create"),
      { action: "create", name: "savings", password: "correct horse battery", words: "abandon ability" });
    for (const id of ["new-password", "new-confirm", "restore-words"]) assert.equal(await value(page, "#" + id), "", id);
    assert.equal(await text(page, "#title"), texts.titles.unlocked);
    assert.equal(await isHidden(page, "lock"), false);
    assert.equal(await text(page, "#wallet-name"), "savings");
    assert.equal(await value(page, "#mining-address"), TRANSPARENT);
    await page.waitForFunction(() => document.getElementById("wallet-list").options.length === 2);
    assert.deepEqual(await page.$$eval("#wallet-list option", (os) => os.map((o) => [o.textContent, o.value])),
      [[texts.initial.walletListEntry, ""], ["savings", "/data/wallets/savings.wallet"]]);
    assert.deepEqual(opened.bridge.actions(), ["session", "list", "create", "list"]);
    await finish(opened);
  });

  test("create: blank words mean a new wallet; a refusal still leaves the secrets emptied", async () => {
    const opened = await open({
      create: () => {
        throw "Cüzdan adı yalnız harf, sayı, - ve _ içerebilir";
      },
    });
    const { page } = opened;
    await page.fill("#new-password", "correct horse battery");
    await page.fill("#new-confirm", "correct horse battery");
    await page.fill("#restore-words", " \n\t ");
    await page.click("#create-form button[type=submit]");
    await waitStatus(page, texts.program.walletName, true);
    const request = opened.bridge.requests.find((r) => r.action === "create");
    assert.equal(request.words, null);
    assert.equal(request.name, texts.initial.walletName);
    for (const id of ["new-password", "new-confirm", "restore-words"]) assert.equal(await value(page, "#" + id), "", id);
    assert.equal(await text(page, "#title"), texts.titles.locked);
    await finish(opened);
  });

  test("choose from the list or the open dialog, then unlock", async () => {
    const wallets = [{ name: "alice", path: "/w/alice.wallet" }, { name: "bob", path: "/w/bob.wallet" }];
    const opened = await open({ list: () => wallets, unlock: (r) => unlocked({ file: path.basename(r.path, ".wallet") }) });
    const { page, bridge } = opened;
    await page.waitForFunction(() => document.getElementById("wallet-list").options.length === 3);
    await page.selectOption("#wallet-list", "/w/bob.wallet");
    assert.equal(await value(page, "#wallet-path"), "/w/bob.wallet");
    await page.selectOption("#wallet-list", "");
    assert.equal(await value(page, "#wallet-path"), "");

    // The open dialog: user work, so the buttons wait for it (all but lock).
    await page.click("#choose-wallet");
    let dialog = await bridge.nextDialog();
    assert.equal(dialog.cmd, "dialog_open");
    assert.deepEqual(dialog.args, { filters: [{ name: texts.dialogs.openFilter, extensions: [texts.dialogs.extension] }] });
    assert.equal(await text(page, "#message"), texts.progress.working);
    const disabled = await disabledButtons(page);
    assert.ok(!disabled.includes("lock"));
    assert.equal(disabled.length, await page.$$eval("button", (bs) => bs.length - 1));
    dialog.answer("/elsewhere/carol.wallet");
    await waitStatus(page, texts.progress.chosen, false);
    assert.equal(await value(page, "#wallet-path"), "/elsewhere/carol.wallet");
    assert.deepEqual(await disabledButtons(page), []);

    await page.click("#choose-wallet");
    dialog = await bridge.nextDialog();
    await page.evaluate(() => {
      document.getElementById("message").textContent = "";
    });
    dialog.answer(null);
    await waitStatus(page, texts.progress.chosen, false);
    assert.equal(await value(page, "#wallet-path"), "/elsewhere/carol.wallet");

    await page.fill("#unlock-password", "correct horse battery");
    await page.click("#unlock-form button[type=submit]");
    await waitStatus(page, texts.progress.unlocked, false);
    assert.deepEqual(bridge.requests.at(-1), { action: "unlock", path: "/elsewhere/carol.wallet",
      password: "correct horse battery" });
    assert.equal(await value(page, "#unlock-password"), "");
    assert.equal(await text(page, "#wallet-name"), "carol");
    assert.equal(await isHidden(page, "locked"), true);
    assert.equal(bridge.commands.filter((c) => c.cmd === "wallet_action").length, 3, "dialogs are not requests");
    await finish(opened);
  });
});

describe("unlocked view", () => {
  test("account, configure, lock; a failed lock shows nothing", async () => {
    let lockFails = true;
    const opened = await openUnlocked({
      account: (r) => unlocked({ account: r.index }),
      configure: () => ({ configured: true }),
      lock: () => {
        if (lockFails) throw "kilit reddedildi";
        return { locked: true };
      },
    });
    const { page, bridge } = opened;
    await nav(page, "settings");
    await page.fill("#account", "3");
    await page.click("#change-account");
    await waitStatus(page, texts.progress.account, false);
    assert.deepEqual(bridge.requests.at(-1), { action: "account", index: 3 });
    assert.equal(await value(page, "#account"), "3");
    assert.equal(await isHidden(page, "overview"), false, "a new session shows the overview");
    assert.equal(await page.getAttribute('nav button[data-page="overview"]', "class"), "selected");
    await page.fill("#account", "");
    await page.click("#change-account");
    await waitStatus(page, texts.progress.account, false);
    assert.deepEqual(bridge.requests.at(-1), { action: "account", index: 0 });

    await nav(page, "settings");
    await page.fill("#node-url", "http://127.0.0.2:19000");
    await page.fill("#rpc-token", "t".repeat(40));
    await page.click("#connection-form button[type=submit]");
    await waitStatus(page, texts.progress.configured, false);
    assert.deepEqual(bridge.requests.at(-1), { action: "configure", node: "http://127.0.0.2:19000", token: "t".repeat(40) });
    assert.equal(await value(page, "#rpc-token"), "");

    await page.click("#lock");
    await bridge.until((b) => b.actions().at(-1) === "lock", "the lock request");
    await settled(page);
    assert.equal(await isHidden(page, "unlocked"), false, "a refused lock changes nothing");
    assert.equal(await text(page, "#message"), texts.progress.configured);

    lockFails = false;
    await page.click("#lock");
    await waitStatus(page, texts.progress.locked, false);
    assert.equal(await isHidden(page, "locked"), false);
    assert.equal(await isHidden(page, "lock"), true);
    assert.equal(await text(page, "#title"), texts.titles.locked);
    assert.equal(await value(page, "#node-url"), "http://127.0.0.2:19000", "the configured node stays after a lock");
    await finish(opened);
  });

  test("the program's idle lock event locks the page", async () => {
    const opened = await openUnlocked();
    const { page, bridge } = opened;
    await bridge.emit("wallet-locked", null);
    await waitStatus(page, texts.progress.idleLocked, false);
    assert.equal(await isHidden(page, "locked"), false);
    assert.equal(await text(page, "#title"), texts.titles.locked);
    await finish(opened);
  });

  test("balance figures and sync line; every button but lock waits for the work", async () => {
    const opened = await openUnlocked({
      balance: () => ({ computed: true, height: 12, immature_reward_atoms: 0, network: "zuv-shielded-devnet-2",
        shielded_atoms: 998174766, transparent_atoms: 2100000000000000, unspent_notes: 3 }),
    });
    const { page, bridge } = opened;
    const held = bridge.hold("balance");
    await page.click("#refresh");
    await held.arrived;
    assert.equal(await text(page, "#message"), texts.progress.working);
    const looks = await page.$$eval("button", (bs) => bs.map((b) => [b.id, b.disabled, getComputedStyle(b).opacity,
      getComputedStyle(b).cursor]));
    for (const [id, disabled, opacity, cursor] of looks) {
      if (id === "lock") assert.deepEqual([disabled, opacity, cursor], [false, "1", "pointer"], id);
      else assert.deepEqual([disabled, opacity, cursor], [true, "0.45", "wait"], id);
    }
    held.release();
    await waitStatus(page, texts.progress.balance, false);
    assert.deepEqual([await text(page, "#private-balance"), await text(page, "#public-balance"),
      await text(page, "#locked-balance")], ["9.98174766", "21000000.00000000", "0.00000000"]);
    assert.equal(await text(page, "#sync-state"), "12" + texts.syncState[0] + "3" + texts.syncState[1]);
    assert.deepEqual(await disabledButtons(page), []);
    await finish(opened);
  });

  test("a balance in flight during a lock ends as the session-changed error; figures stay —", async () => {
    const opened = await openUnlocked({
      balance: () => ({ height: 5, immature_reward_atoms: 7, shielded_atoms: 1, transparent_atoms: 2, unspent_notes: 1 }),
      lock: () => ({ locked: true }),
    });
    const { page, bridge } = opened;
    await page.click("#refresh");
    await waitStatus(page, texts.progress.balance, false);
    assert.equal(await text(page, "#private-balance"), "0.00000001");

    const held = bridge.hold("balance");
    await page.click("#refresh");
    await held.arrived;
    await page.click("#lock");
    await waitStatus(page, texts.progress.locked, false);
    held.release();
    await waitStatus(page, pageError(texts.errors.sessionChanged), true);
    for (const id of ["private-balance", "public-balance", "locked-balance"]) {
      assert.equal(await text(page, "#" + id), texts.initial.figure, id);
    }
    assert.equal(await isHidden(page, "locked"), false);
    await finish(opened);
  });

  test("history: newest first, ids cut to 16 characters; an empty history empties the table", async () => {
    let entries = [
      { confirmations: 9, fee_atoms: 1000, height: 3, id: "a1".repeat(32), received_atoms: 998174766, spent_atoms: 0 },
      { confirmations: 1, fee_atoms: 1000, height: 11, id: "b2".repeat(32), received_atoms: 0, spent_atoms: 150001000 },
    ];
    const opened = await openUnlocked({ history: () => entries });
    const { page } = opened;
    await nav(page, "history");
    await page.click("#load-history");
    await waitStatus(page, "2" + texts.progress.historyAfter, false);
    const rows = () => page.$$eval("#history-rows tr", (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(await rows(), [
      ["b2".repeat(8) + texts.historyEllipsis, "0.00000000", "1.50001000", "1"],
      ["a1".repeat(8) + texts.historyEllipsis, "9.98174766", "0.00000000", "9"],
    ]);
    entries = [];
    await page.click("#load-history");
    await waitStatus(page, "0" + texts.progress.historyAfter, false);
    assert.deepEqual(await rows(), []);
    await finish(opened);
  });

  test("receive: opened page, new address, amount request, QR as a data URL that loads under the policy", async () => {
    // An SVG with characters the URL must escape, one of them outside ASCII.
    const svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" " +
      "width=\"29\" height=\"29\" viewBox=\"0 0 29 29\"><!-- ğ #1 'q' -->" +
      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path d=\"M4,4h7v7h-7z\" fill=\"#000\"/></svg>\n";
    let index = 0;
    const opened = await openUnlocked({
      receive: (r) => {
        if (r.next) index += 1;
        const request = "zuvpaydev:addr" + index + (r.amount_atoms === null ? "" : "?amount_atoms=" + r.amount_atoms);
        return { address: "addr" + index, address_index: index, qr_svg: svg, request };
      },
    });
    const { page, bridge } = opened;
    await nav(page, "receive");
    await page.waitForFunction(() => document.getElementById("payment-request").value === "zuvpaydev:addr0");
    assert.deepEqual(bridge.requests.at(-1), { action: "receive", next: false, amount_atoms: null });
    assert.equal(await value(page, "#receive-address"), "addr0");
    assert.equal(await page.getAttribute("#qr", "src"), texts.qrPrefix + encodeURIComponent(svg));
    assert.ok((await page.getAttribute("#qr", "src")).includes("%C4%9F%20%231%20'q'"));
    await page.waitForFunction(() => document.getElementById("qr").complete);
    assert.equal(await page.$eval("#qr", (i) => i.naturalWidth), 29, "the data: image loads");
    assert.deepEqual(await status(page), { text: "", error: false }, "receive writes no progress text");

    await page.click("#new-address");
    await page.waitForFunction(() => document.getElementById("receive-address").value === "addr1");
    assert.deepEqual(bridge.requests.at(-1), { action: "receive", next: true, amount_atoms: null });
    await page.fill("#request-amount", "1.5");
    await page.click("#make-request");
    await page.waitForFunction(() => document.getElementById("payment-request").value.endsWith("=150000000"));
    assert.deepEqual(bridge.requests.at(-1), { action: "receive", next: false, amount_atoms: 150000000 });

    const sent = bridge.requests.length;
    await page.fill("#request-amount", "   ");
    await page.click("#make-request");
    await waitStatus(page, pageError(texts.errors.amountFormat), true);
    assert.equal(bridge.requests.length, sent);
    assert.equal(await value(page, "#payment-request"), "zuvpaydev:addr1?amount_atoms=150000000");

    opened.standIn.on("receive", () => {
      throw "Geçersiz miktar";
    });
    await page.fill("#request-amount", "2");
    await page.click("#make-request");
    await waitStatus(page, "Geçersiz miktar", true);
    assert.equal(await value(page, "#receive-address"), "addr1");
    await finish(opened);
  });

  test("receive while locked sends nothing; the next unlock shows the overview", async () => {
    const opened = await open({ unlock: () => unlocked() });
    const { page, bridge } = opened;
    const before = await started(page);
    await nav(page, "receive");
    assert.equal(await page.getAttribute('nav button[data-page="receive"]', "class"), "selected");
    assert.equal(await started(page), before);
    assert.deepEqual(bridge.actions(), ["session", "list"]);
    await setField(page, "wallet-path", "/w/a.wallet");
    await page.fill("#unlock-password", "pw");
    await page.click("#unlock-form button[type=submit]");
    await waitStatus(page, texts.progress.unlocked, false);
    assert.equal(await isHidden(page, "overview"), false);
    assert.equal(await isHidden(page, "receive"), true);
    assert.equal(await page.getAttribute('nav button[data-page="overview"]', "class"), "selected");
    await finish(opened);
  });
});

describe("send", () => {
  const previewOf = (mode, recipient, amount, fee) => [texts.preview.kind + texts.modes[mode],
    texts.preview.recipient + recipient, texts.preview.amount + amount + texts.preview.amountUnit,
    texts.preview.fee + fee + texts.preview.feeUnit, "", texts.preview.warning].join("\n");

  // Fills the form and asks for a preview; the mode is changed only when it
  // differs, since a change drops the prepared request.
  async function prepare(page, { mode = "private", recipient, amount, fee }) {
    if (await value(page, "#mode") !== mode) await page.selectOption("#mode", mode);
    await page.fill("#recipient", recipient);
    await page.fill("#amount", amount);
    if (fee !== undefined) await page.fill("#fee", fee);
    await page.click("#send-form button[type=submit]");
  }

  test("prepare, six-line preview, confirm the prepared request, form reset", async () => {
    const opened = await openUnlocked({ send: () => ({ accepted: true, id: "c3".repeat(32) }) });
    const { page, bridge } = opened;
    await nav(page, "send");
    await page.selectOption("#mode", "shield");
    assert.equal(await text(page, "#mode-help"), texts.modeHelp.public);
    await prepare(page, { mode: "shield", recipient: "  zuvpaydev:abc?amount_atoms=150000000 \n", amount: " 1.5",
      fee: "2000" });
    await waitStatus(page, texts.progress.prepared, false);
    assert.equal(await isHidden(page, "preview"), false);
    assert.equal(await text(page, "#preview-text"),
      previewOf("shield", "zuvpaydev:abc?amount_atoms=150000000", "1.50000000", "2000"));
    assert.ok(!bridge.actions().includes("send"), "a preparation sends nothing");

    // Edits after the preview do not change what is confirmed.
    await page.fill("#recipient", "someone else");
    await page.fill("#amount", "9");
    await page.click("#confirm-send");
    await waitStatus(page, texts.progress.sentBefore + "c3".repeat(32) + texts.progress.sentAfter, false);
    assert.deepEqual(bridge.requests.at(-1), { action: "send", mode: "shield",
      recipient: "zuvpaydev:abc?amount_atoms=150000000", amount_atoms: 150000000, fee_atoms: 2000 });
    assert.equal(await isHidden(page, "preview"), true);
    assert.deepEqual([await value(page, "#mode"), await value(page, "#recipient"), await value(page, "#amount"),
      await value(page, "#fee"), await text(page, "#mode-help")], ["private", "", "", texts.initial.fee,
      texts.modeHelp.private]);
    await finish(opened);
  });

  test("a failed preparation keeps the earlier preview; mode change and cancel drop it", async () => {
    const opened = await openUnlocked({ send: (r) => ({ accepted: true, id: String(r.fee_atoms) }) });
    const { page, bridge } = opened;
    await nav(page, "send");
    await prepare(page, { recipient: "zuvshielddev1first", amount: "2", fee: "1000" });
    await waitStatus(page, texts.progress.prepared, false);
    const first = await text(page, "#preview-text");

    const failures = [
      [{ recipient: "x", amount: "1", fee: "9007199254740993" }, pageError(texts.errors.fee)],
      [{ recipient: "x", amount: "1", fee: "9007199254740992" }, pageError(texts.errors.fee)],
      [{ recipient: "x", amount: "1.123456789", fee: "5" }, pageError(texts.errors.amountFormat)],
      [{ recipient: "x", amount: "0", fee: "5" }, pageError(texts.errors.amountRange)],
    ];
    for (const [fields, error] of failures) {
      await prepare(page, fields);
      await waitStatus(page, error, true);
      assert.equal(await isHidden(page, "preview"), false, fields.fee);
      assert.equal(await text(page, "#preview-text"), first, fields.fee);
    }
    // The largest safe fee passes.
    await prepare(page, { recipient: "y", amount: "1", fee: "9007199254740991" });
    await waitStatus(page, texts.progress.prepared, false);
    assert.equal(await text(page, "#preview-text"), previewOf("private", "y", "1.00000000", "9007199254740991"));
    await prepare(page, { recipient: "zuvshielddev1first", amount: "2", fee: "1000" });
    await waitStatus(page, texts.progress.prepared, false);

    await page.selectOption("#mode", "unshield");
    assert.equal(await isHidden(page, "preview"), true);
    assert.equal(await text(page, "#mode-help"), texts.modeHelp.public);
    await page.evaluate(() => document.getElementById("confirm-send").click());
    await waitStatus(page, pageError(texts.errors.notPrepared), true);

    await prepare(page, { mode: "unshield", recipient: "zuvdev2x", amount: "2", fee: "1000" });
    await waitStatus(page, texts.progress.prepared, false);
    await page.click("#cancel-send");
    assert.equal(await isHidden(page, "preview"), true);
    await page.evaluate(() => document.getElementById("confirm-send").click());
    await waitStatus(page, pageError(texts.errors.notPrepared), true);
    assert.ok(!bridge.actions().includes("send"));
    await finish(opened);
  });

  test("a refused send keeps the prepared request; a reply after a lock is dropped; a lock clears the preview", async () => {
    let refuse = true;
    const opened = await openUnlocked({
      send: () => {
        if (refuse) throw "insufficient shielded funds";
        return { accepted: true, id: "d4".repeat(32) };
      },
      lock: () => ({ locked: true }),
      unlock: () => unlocked(),
    });
    const { page, bridge } = opened;
    await nav(page, "send");
    await prepare(page, { recipient: "zuvshielddev1abc", amount: "3", fee: "1000" });
    await waitStatus(page, texts.progress.prepared, false);
    await page.click("#confirm-send");
    await waitStatus(page, "insufficient shielded funds", true);
    assert.equal(await isHidden(page, "preview"), false);

    refuse = false;
    const held = bridge.hold("send");
    await page.click("#confirm-send");
    await held.arrived;
    await page.click("#lock");
    await waitStatus(page, texts.progress.locked, false);
    held.release();
    await waitStatus(page, pageError(texts.errors.sessionChanged), true);
    assert.equal(bridge.actions().filter((a) => a === "send").length, 2);

    await setField(page, "wallet-path", "/w/a.wallet");
    await page.fill("#unlock-password", "pw");
    await page.click("#unlock-form button[type=submit]");
    await waitStatus(page, texts.progress.unlocked, false);
    await nav(page, "send");
    assert.equal(await isHidden(page, "preview"), true, "no preview after a lock");
    await page.evaluate(() => document.getElementById("confirm-send").click());
    await waitStatus(page, pageError(texts.errors.notPrepared), true);
    await finish(opened);
  });

  test("at 1100×800 the outcome of a confirmation below the fold is brought into view; a line in view stays put", async () => {
    const refusals = ["insufficient shielded funds", "Ödeme talebi miktarı eşleşmiyor"];
    const opened = await openUnlocked({
      send: () => {
        if (refusals.length) throw refusals.shift();
        return { accepted: true, id: "e5".repeat(32) };
      },
    });
    const { page } = opened;
    // Whole within the window, but for the fraction of a pixel that scrolling leaves.
    const lineInView = () => page.evaluate(() => {
      const box = document.getElementById("message").getBoundingClientRect();
      return box.top > -1 && box.bottom < window.innerHeight + 1;
    });
    await nav(page, "send");
    await prepare(page, { recipient: "zuvpaydev:abc?amount_atoms=100000000", amount: "2", fee: "1000" });
    await waitStatus(page, texts.progress.prepared, false);

    for (const [expected, error] of [["insufficient shielded funds", true], ["Ödeme talebi miktarı eşleşmiyor", true],
      [texts.progress.sentBefore + "e5".repeat(32) + texts.progress.sentAfter, false]]) {
      await page.evaluate(() => document.getElementById("confirm-send").scrollIntoView({ block: "end" }));
      assert.equal(await lineInView(), false, "the confirm button lies below the fold, the status line above it");
      await page.evaluate(() => document.getElementById("confirm-send").click());
      await waitStatus(page, expected, error);
      assert.equal(await lineInView(), true, expected);
    }

    // Already in view: no scrolling, whatever the text.
    await page.evaluate(() => window.scrollTo(0, 4));
    assert.equal(await lineInView(), true);
    await setField(page, "recipient", "x");
    await setField(page, "amount", "0");
    await page.evaluate(() => document.getElementById("send-form").requestSubmit());
    await waitStatus(page, pageError(texts.errors.amountRange), true);
    assert.equal(await page.evaluate(() => window.scrollY), 4);
    await finish(opened);
  });
});

describe("markup stays text", () => {
  test("wallet names, file name, recipient, send id, refusal and history id are shown as text", async () => {
    let refuse = false;
    const opened = await openUnlocked({
      session: () => unlocked({ file: MARKUP }),
      list: () => [{ name: MARKUP, path: "/w/" + MARKUP + ".wallet" }],
      send: () => {
        if (refuse) throw MARKUP;
        return { accepted: true, id: MARKUP };
      },
      history: () => [{ id: MARKUP + MARKUP, received_atoms: 1, spent_atoms: 0, confirmations: 1 }],
    });
    const { page } = opened;
    await page.waitForFunction(() => document.getElementById("wallet-list").options.length === 2);
    assert.equal(await page.$eval("#wallet-list", (s) => s.options[1].textContent), MARKUP);
    assert.equal(await text(page, "#wallet-name"), MARKUP);

    await nav(page, "send");
    await page.fill("#recipient", MARKUP);
    await page.fill("#amount", "1");
    await page.click("#send-form button[type=submit]");
    await waitStatus(page, texts.progress.prepared, false);
    assert.ok((await text(page, "#preview-text")).includes(texts.preview.recipient + MARKUP));
    await page.click("#confirm-send");
    await waitStatus(page, texts.progress.sentBefore + MARKUP + texts.progress.sentAfter, false);

    refuse = true;
    await page.fill("#recipient", "r");
    await page.fill("#amount", "1");
    await page.click("#send-form button[type=submit]");
    await page.click("#confirm-send");
    await waitStatus(page, MARKUP, true);

    await nav(page, "history");
    await page.click("#load-history");
    await waitStatus(page, "1" + texts.progress.historyAfter, false);
    assert.equal(await page.$eval("#history-rows td", (c) => c.textContent), MARKUP.slice(0, 16) + "…");

    assert.equal(await page.$$eval("#injected, img:not(#qr), b", (es) => es.length), 0, "markup became elements");
    await finish(opened);
  });
});

describe("backup and recovery", () => {
  test("backup: a cancelled dialog sends nothing and leaves the progress text; a chosen path is sent", async () => {
    const opened = await openUnlocked({ backup: () => ({ saved: true }) });
    const { page, bridge } = opened;
    await nav(page, "settings");
    await page.click("#backup");
    let dialog = await bridge.nextDialog();
    assert.equal(dialog.cmd, "dialog_save");
    assert.deepEqual(dialog.args, { default_name: texts.dialogs.suggestedName,
      filters: [{ name: texts.dialogs.saveFilter, extensions: [texts.dialogs.extension] }] });
    dialog.answer(null);
    await page.waitForFunction(() => !document.getElementById("backup").disabled);
    assert.deepEqual(await status(page), { text: texts.progress.working, error: false });
    assert.ok(!bridge.actions().includes("backup"));

    await page.click("#backup");
    dialog = await bridge.nextDialog();
    dialog.answer("/media/usb/zuv-backup.wallet");
    await waitStatus(page, texts.progress.backup, false);
    assert.deepEqual(bridge.requests.at(-1), { action: "backup", destination: "/media/usb/zuv-backup.wallet" });
    await finish(opened);
  });

  test("recovery words: hidden at 60,000 ms but not 59,999, on blur, when the page is hidden, on lock", async () => {
    const words = "abandon ability able about above absent absorb abstract absurd abuse access accident";
    const opened = await openUnlocked({ recovery: () => ({ warning: texts.program.recoveryWarning, words }),
      lock: () => ({ locked: true }) }, { clock: true });
    const { page, context, bridge } = opened;
    await page.clock.pauseAt(new Date("2030-01-01T00:00:00Z"));
    await nav(page, "settings");
    const shown = () => page.evaluate(() => {
      const box = document.getElementById("recovery-words");
      return { hidden: box.hidden, words: box.textContent, password: document.getElementById("recovery-password").value };
    });
    const reveal = async () => {
      await page.fill("#recovery-password", "correct horse battery");
      await page.click("#recovery-form button[type=submit]");
      await waitStatus(page, texts.progress.recovery, false);
      assert.deepEqual(await shown(), { hidden: false, words, password: "" });
      assert.deepEqual(bridge.requests.at(-1), { action: "recovery", password: "correct horse battery" });
    };
    const gone = { hidden: true, words: "", password: "" };

    await reveal();
    await page.clock.runFor(59999);
    assert.deepEqual(await shown(), { hidden: false, words, password: "" });
    await page.clock.runFor(1);
    assert.deepEqual(await shown(), gone);

    // Shown again within the minute: the new words get their full minute.
    await reveal();
    await page.clock.runFor(30000);
    await reveal();
    await page.clock.runFor(59999);
    assert.deepEqual((await shown()).hidden, false);
    await page.clock.runFor(1);
    assert.deepEqual(await shown(), gone);

    // The window loses focus to another: words and a half-typed password go.
    await reveal();
    await page.fill("#recovery-password", "half typ");
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: false });
    const other = await context.newPage();
    await other.bringToFront();
    await page.waitForFunction(() => document.getElementById("recovery-words").hidden);
    assert.deepEqual(await shown(), gone);
    await other.close();
    await page.bringToFront();

    // Headless chromium never hides a page by itself; the page is told so as
    // the browser would tell it.
    await reveal();
    await page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
      delete document.hidden;
      delete document.visibilityState;
    });
    assert.deepEqual(await shown(), gone);

    await reveal();
    await page.click("#lock");
    await waitStatus(page, texts.progress.locked, false);
    assert.deepEqual(await shown(), gone);
    await finish(opened);
  });
});

describe("style", () => {
  const layout = (page) => page.evaluate(() => {
    const aside = document.querySelector("aside").getBoundingClientRect();
    const main = document.querySelector("main").getBoundingClientRect();
    const style = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      sideBySide: aside.right <= main.left + 0.5 && Math.abs(aside.top - main.top) < 1,
      stacked: aside.bottom <= main.top + 0.5,
      asideWidth: aside.width,
      navDirection: style("nav").flexDirection,
      brand: style(".brand").fontSize,
      bottomShown: style(".sidebar-bottom").display !== "none",
      columns: style("#locked .two").gridTemplateColumns.split(" ").length,
      pageWidth: document.documentElement.scrollWidth,
    };
  });

  test("750 px is narrow, 751 px wide; headings and the balance figure stay within their bounds", async () => {
    const opened = await openUnlocked({}, { viewport: { width: 751, height: 800 } });
    const { page } = opened;
    await page.evaluate(() => {
      document.getElementById("locked").hidden = false;
    });
    const wide = await layout(page);
    assert.deepEqual({ ...wide, pageWidth: undefined }, { sideBySide: true, stacked: false, asideWidth: 230,
      navDirection: "column", brand: "48px", bottomShown: true, columns: 2, pageWidth: undefined });
    assert.ok(wide.pageWidth <= 751, "no sideways scroll at 751 px");
    await page.setViewportSize({ width: 750, height: 800 });
    const narrow = await layout(page);
    assert.deepEqual({ ...narrow, asideWidth: undefined, pageWidth: undefined }, { sideBySide: false, stacked: true,
      asideWidth: undefined, navDirection: "row", brand: "33px", bottomShown: false, columns: 1, pageWidth: undefined });
    assert.ok(narrow.pageWidth <= 750);
    const narrowTable = [
      ["aside", { paddingTop: "15px", paddingLeft: "18px", borderRightWidth: "0px", borderBottomWidth: "1px" }],
      ["aside .eyebrow", { display: "none" }],
      ["header .eyebrow", { fontSize: "9px" }],
      ["nav", { columnGap: "5px", marginTop: "10px", overflowX: "auto" }],
      ["nav button", { whiteSpace: "nowrap", paddingTop: "8px", paddingLeft: "12px", fontSize: "12px" }],
      ["main", { paddingTop: "20px", paddingLeft: "16px" }],
      [".card", { paddingTop: "19px" }],
      [".account-bar", { fontSize: "12px", columnGap: "8px" }],
      ["#wallet-name", { maxWidth: "110px", overflowX: "hidden", textOverflow: "ellipsis" }],
      ["#title", { letterSpacing: "-1px" }],
      [".notice", { fontSize: "11px" }],
    ];
    assert.deepEqual(await page.evaluate((rows) => rows.map(([selector, wanted]) => {
      const style = getComputedStyle(document.querySelector(selector));
      return [selector, Object.fromEntries(Object.keys(wanted).map((k) => [k, style[k]]))];
    }), narrowTable), narrowTable);

    const sizes = [];
    for (const width of [380, 700, 1100, 2400]) {
      await page.setViewportSize({ width, height: 800 });
      sizes.push(await page.evaluate(() => [getComputedStyle(document.getElementById("title")).fontSize,
        getComputedStyle(document.getElementById("private-balance")).fontSize]));
    }
    assert.deepEqual(sizes, [["28px", "32px"], ["28px", "35px"], ["43px", "50px"], ["43px", "50px"]]);
    await finish(opened);
  });

  test("palette, type and controls in the wide layout", async () => {
    const opened = await openUnlocked();
    const { page } = opened;
    await page.evaluate(() => {
      document.getElementById("settings").hidden = false;
      document.getElementById("preview").hidden = false;
      document.getElementById("recovery-words").hidden = false;
      document.getElementById("message").classList.add("error");
    });
    await page.focus("#rpc-token");
    const table = [
      ["body", { backgroundColor: "rgb(11, 17, 18)", color: "rgb(234, 242, 238)", fontSize: "15px", lineHeight: "24px",
        marginTop: "0px", display: "flex" }],
      ["aside", { backgroundColor: "rgb(13, 22, 19)", width: "230px", paddingTop: "30px", paddingLeft: "24px",
        borderRightColor: "rgb(42, 57, 51)", borderRightWidth: "1px" }],
      [".brand", { fontSize: "48px", fontWeight: "700", letterSpacing: "-4px" }],
      [".brand span", { color: "rgb(170, 230, 184)" }],
      ["aside .eyebrow", { fontSize: "10px", letterSpacing: "2px", color: "rgb(154, 175, 164)" }],
      ["nav button.selected", { backgroundColor: "rgb(32, 57, 42)", color: "rgb(170, 230, 184)", borderRadius: "9px",
        textAlign: "left" }],
      ['nav button[data-page="send"]', { backgroundColor: "rgba(0, 0, 0, 0)", color: "rgb(154, 175, 164)",
        borderTopWidth: "0px" }],
      [".dot", { width: "7px", height: "7px", marginRight: "7px", backgroundColor: "rgb(170, 230, 184)" }],
      [".sidebar-bottom", { fontSize: "12px", color: "rgb(170, 230, 184)", paddingTop: "40px" }],
      ["main", { paddingTop: "30px", paddingLeft: "40px", maxWidth: "1350px" }],
      ["#title", { fontWeight: "500", letterSpacing: "-1.8px", marginTop: "9px", marginBottom: "9px" }],
      [".notice", { backgroundColor: "rgb(33, 31, 24)", color: "rgb(227, 206, 168)", borderLeftWidth: "3px",
        borderLeftColor: "rgb(212, 177, 123)", paddingTop: "13px", paddingLeft: "17px", fontSize: "12px" }],
      ["#message", { color: "rgb(241, 182, 163)", minHeight: "25px", overflowWrap: "anywhere" }],
      [".card", { backgroundColor: "rgb(17, 29, 25)", borderTopColor: "rgb(42, 57, 51)", borderTopWidth: "1px",
        borderTopLeftRadius: "15px", paddingTop: "25px", marginBottom: "20px" }],
      [".balance", { paddingTop: "30px" }],
      ["#private-balance", { color: "rgb(170, 230, 184)", fontWeight: "500", letterSpacing: "-1.5px" }],
      ["#sync-state", { display: "block", marginTop: "12px", marginBottom: "22px" }],
      ["h2", { fontSize: "23px", fontWeight: "500", marginTop: "0px", marginBottom: "18px" }],
      [".two", { columnGap: "18px", marginTop: "20px" }],
      [".account-bar", { display: "flex", columnGap: "15px", color: "rgb(154, 175, 164)" }],
      ["#account", { width: "75px", paddingTop: "6px", marginTop: "0px" }],
      ["#change-account", { paddingTop: "6px", paddingLeft: "13px" }],
      [".form-card", { maxWidth: "650px" }],
      ["#refresh", { backgroundColor: "rgb(170, 230, 184)", color: "rgb(17, 32, 25)", borderTopLeftRadius: "9px",
        paddingTop: "11px", paddingLeft: "17px", cursor: "pointer" }],
      ["#lock", { backgroundColor: "rgba(0, 0, 0, 0)", borderTopColor: "rgb(94, 123, 103)", color: "rgb(170, 230, 184)" }],
      ["label", { display: "block", fontSize: "13px", color: "rgb(154, 175, 164)", marginTop: "15px" }],
      ["#node-url", { backgroundColor: "rgb(11, 20, 16)", borderTopColor: "rgb(70, 97, 79)", borderTopLeftRadius: "7px",
        paddingTop: "11px", marginTop: "6px", color: "rgb(234, 242, 238)", display: "block", boxSizing: "border-box" }],
      ["#rpc-token", { outlineStyle: "solid", outlineWidth: "2px", outlineColor: "rgb(170, 230, 184)", outlineOffset: "2px" }],
      ["#mining-address", { fontSize: "12px", resize: "vertical" }],
      ["#preview-text", { whiteSpace: "pre-wrap", backgroundColor: "rgb(10, 20, 16)", paddingTop: "18px",
        borderTopLeftRadius: "8px" }],
      ["#recovery-words", { color: "rgb(234, 242, 238)", backgroundColor: "rgb(32, 53, 42)", paddingTop: "20px",
        wordSpacing: "12px", lineHeight: "30px" }],
      ["#qr", { display: "block", backgroundColor: "rgb(255, 255, 255)", paddingTop: "8px", borderTopLeftRadius: "10px",
        marginTop: "22px" }],
      ["hr", { borderTopWidth: "1px", borderTopColor: "rgb(42, 57, 51)", borderLeftWidth: "0px", marginTop: "25px" }],
      ["table", { borderCollapse: "collapse", fontSize: "12px", textAlign: "left" }],
      ["th", { color: "rgb(154, 175, 164)", paddingTop: "12px", paddingLeft: "8px", borderBottomWidth: "1px" }],
      ["footer", { fontSize: "11px", marginTop: "30px", color: "rgb(154, 175, 164)" }],
      [":root", { colorScheme: "dark" }],
    ];
    const seen = await page.evaluate((rows) => rows.map(([selector, wanted]) => {
      const style = getComputedStyle(document.querySelector(selector));
      return [selector, Object.fromEntries(Object.keys(wanted).map((k) => [k, style[k]]))];
    }), table);
    assert.deepEqual(seen, table);
    await finish(opened);
  });

  test("the hidden attribute wins over class displays", async () => {
    const opened = await openUnlocked();
    const displays = await opened.page.evaluate(() => {
      const box = document.getElementById("recovery-words");
      const grid = document.querySelector("#overview .two");
      const row = document.querySelector("#history .actions");
      const account = document.querySelector(".account-bar");
      const shownAs = [grid, row, account].map((e) => getComputedStyle(e).display);
      for (const e of [box, grid, row, account]) e.hidden = true;
      return { shownAs, hidden: [box, grid, row, account].map((e) => getComputedStyle(e).display) };
    });
    assert.deepEqual(displays, { shownAs: ["grid", "flex", "flex"], hidden: ["none", "none", "none", "none"] });
    await finish(opened);
  });

  test("long ids wrap in the status line and the preview; a wide table scrolls in its card", async () => {
    const opened = await openUnlocked({
      send: () => ({ accepted: true, id: LONG_ID }),
      history: () => Array.from({ length: 3 }, () => ({ id: "e".repeat(64), received_atoms: 2100000000000000,
        spent_atoms: 2100000000000000, confirmations: 123456789012 })),
    }, { viewport: { width: 380, height: 600 } });
    const { page } = opened;
    await nav(page, "send");
    await page.fill("#recipient", LONG_ID);
    await page.fill("#amount", "1");
    await page.click("#send-form button[type=submit]");
    await waitStatus(page, texts.progress.prepared, false);
    const fits = (id) => page.evaluate((i) => {
      const el = document.getElementById(i);
      return { inside: el.scrollWidth <= el.clientWidth, lines: el.getBoundingClientRect().height > 60 };
    }, id);
    assert.deepEqual(await fits("preview-text"), { inside: true, lines: true });
    await page.click("#confirm-send");
    await waitStatus(page, texts.progress.sentBefore + LONG_ID + texts.progress.sentAfter, false);
    assert.deepEqual(await fits("message"), { inside: true, lines: true });
    await nav(page, "history");
    await page.click("#load-history");
    await waitStatus(page, "3" + texts.progress.historyAfter, false);
    const scroll = await page.evaluate(() => {
      const box = document.querySelector("#history .scroll");
      return { scrolls: box.scrollWidth > box.clientWidth, pageWidth: document.documentElement.scrollWidth };
    });
    assert.deepEqual(scroll, { scrolls: true, pageWidth: 380 }, "the table scrolls, the page does not");
    await finish(opened);
  });

  test("screenshots at 1100×800 and 380×600", async () => {
    mkdirSync(artefactDir, { recursive: true });
    for (const [width, height] of [[1100, 800], [380, 600]]) {
      for (const view of ["locked", "overview"]) {
        const opened = view === "locked" ? await open({}, { viewport: { width, height } })
          : await openUnlocked({ balance: () => ({ height: 42, immature_reward_atoms: 9981747660,
            shielded_atoms: 150000000, transparent_atoms: 998174766, unspent_notes: 2 }) }, { viewport: { width, height } });
        if (view === "overview") {
          await opened.page.click("#refresh");
          await waitStatus(opened.page, texts.progress.balance, false);
        }
        await opened.page.evaluate(() => window.scrollTo(0, 0));
        const file = path.join(artefactDir, `wallet-page-${view}-${width}x${height}.png`);
        const shot = await opened.page.screenshot({ path: file });
        assert.ok(shot.length > 10000, file);
        assert.equal(await opened.page.evaluate(() => document.documentElement.scrollWidth), width);
        await finish(opened);
      }
    }
  });
});

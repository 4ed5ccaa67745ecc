// Drives zuv-wallet-automation in its real window under Xvfb through
// WebKitWebDriver: the window's X properties and sizes, the bridge to the
// wallet core, the content policy, the navigation lockdown and the native
// file dialogs.
// Usage: node wallet_window_test.mjs '<json>' with
//   driver     WebKitWebDriver's base URL
//   binary     path of zuv-wallet-automation
//   node       URL of a live node (which the page must not reach)
//   artefacts  folder for the screenshots
//   dataHome   XDG_DATA_HOME of the program
//   scratch    an empty folder for dialog answers
//   token      the node's token
//   placedWallet  a wallet file the test put in the program's wallets folder
// The display comes from DISPLAY.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { newSession, sleep, until } from "./webdriver.mjs";
import { findWindows, netWmName } from "./x11_window.mjs";

const cfg = JSON.parse(process.argv[2]);
const title = "Zuv Wallet \u2014 Experimental Devnet";

function x(program, args) {
  return execFileSync(program, args, { encoding: "utf8", timeout: 15000 });
}

function step(text) {
  console.log(`-- ${text}`);
}

function pngSize(png) {
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

function geometry(win) {
  const info = x("xwininfo", ["-id", win]);
  return { width: Number(/Width: (\d+)/.exec(info)[1]), height: Number(/Height: (\d+)/.exec(info)[1]) };
}


async function waitForPage(session) {
  await until("the page", () => session.execute(() =>
    document.readyState === "complete" && typeof window.zuvHost === "object"));
}

// Invokes a bridge command in the page; gives {value} or {error}, where an
// error also tells its JavaScript type.
function invoke(session, cmd, args, timeoutMs) {
  return session.executeAsync((c, a) => window.zuvHost.invoke(c, a).catch((e) => {
    throw typeof e === "string" ? e : `not plain text: ${Object.prototype.toString.call(e)}`;
  }), [cmd, args], timeoutMs);
}

async function windowChecks(session) {
  step("window properties");
  assert.equal(session.capabilities.browserName, "Zuv Wallet Devnet");
  assert.equal(session.capabilities.browserVersion, "0.2");  // WebKit leaves out a zero third part
  const windows = await findWindows("Experimental Devnet");
  assert.equal(windows.length, 1, "exactly one window");
  const win = windows[0];
  assert.deepEqual(netWmName(win), { type: "UTF8_STRING", text: title });
  const hints = x("xprop", ["-id", win, "WM_NORMAL_HINTS"]);
  assert.match(hints, /program specified minimum size: 380 by 600/);
  assert.doesNotMatch(hints, /maximum size/);
  assert.match(x("xprop", ["-id", win, "_NET_WM_ICON"]), /Icon \(64 x 64\)/);
  const pid = Number(/= (\d+)/.exec(x("xprop", ["-id", win, "_NET_WM_PID"]))[1]);

  assert.deepEqual(geometry(win), { width: 1100, height: 800 });
  const rect = await session.rect();
  assert.equal(rect.width, 1100);
  assert.equal(rect.height, 800);
  const wide = await session.screenshot();
  assert.deepEqual(pngSize(wide), { width: 1100, height: 800 });
  fs.writeFileSync(path.join(cfg.artefacts, "wallet-window-1100x800.png"), wide);

  step("the minimum size holds");
  const small = await session.setRect({ width: 300, height: 300 });
  assert.equal(small.width, 380);
  assert.equal(small.height, 600);
  await until("380 x 600", () => { const g = geometry(win); return g.width === 380 && g.height === 600; });
  const narrow = await session.screenshot();
  assert.deepEqual(pngSize(narrow), { width: 380, height: 600 });
  fs.writeFileSync(path.join(cfg.artefacts, "wallet-window-380x600.png"), narrow);
  const back = await session.setRect({ width: 1100, height: 800 });
  assert.equal(back.width, 1100);
  return { win, pid };
}

async function bridgeChecks(session, gate) {
  step("the bridge object cannot be replaced or changed");
  assert.deepEqual(await session.execute(() => {
    const host = window.zuvHost;
    try { window.zuvHost = {}; } catch { /* strict pages throw, sloppy ones ignore */ }
    try { host.invoke = null; } catch { /* frozen */ }
    return [Object.isFrozen(host), window.zuvHost === host, typeof host.invoke, Object.keys(host).sort()];
  }), [true, true, "function", ["invoke", "listen"]]);

  step("commands the window does not offer are refused as plain text");
  for (const cmd of ["read_text_file", "fs_write_file", "set_title", "window_set_size", "window_close",
    "create_webview", "message", "Wallet_action", ""]) {
    assert.deepEqual(await invoke(session, cmd, {}), { error: `command ${cmd} not allowed` }, cmd);
  }
  assert.deepEqual(await invoke(session, "dialog_open", { multiple: true }),
    { error: "invalid args for command dialog_open" });

  step("wallet requests go through the core");
  assert.deepEqual(await invoke(session, "wallet_action", { request: { action: "session" } }),
    { value: { locked: true, node: "http://127.0.0.1:18880", rpc_configured: false } });
  assert.deepEqual(await invoke(session, "wallet_action", { request: { action: "list" } }),
    { value: [{ name: "placed", path: cfg.placedWallet }] });
  assert.deepEqual(await invoke(session, "wallet_action", { request: { action: "Balance" } }), {
    error: "invalid args `request` for command `wallet_action`: unknown variant, expected one of `session`, `list`, " +
      "`lock`, `create`, `unlock`, `configure`, `account`, `receive`, `balance`, `history`, `send`, `backup`, `recovery`",
  });
  assert.deepEqual(await invoke(session, "wallet_action", { request: { action: "balance" } }),
    { error: "C\u00fczdan kilitli" });
  const created = await invoke(session, "wallet_action",
    { request: { action: "create", name: "window", password: "correct horse battery staple", words: null } });
  assert.equal(created.value.locked, false, JSON.stringify(created));
  assert.equal(created.value.file, "window");
  assert.deepEqual(await invoke(session, "wallet_action", { request: { action: "configure", node: gate.url, token: cfg.token } }),
    { value: { configured: true } });

  step("overlapping calls resolve in the order they complete");
  // Three balances wait at the gate in front of the node, which lets their
  // chain downloads through in the order B, C, A.
  await session.execute(() => { window.settled = []; });
  for (const name of ["A", "B", "C"]) {
    await session.execute((n) => {
      window.zuvHost.invoke("wallet_action", { request: { action: "balance" } }).then(
        (v) => window.settled.push([n, typeof v.height === "number" ? "balance" : JSON.stringify(v)]),
        (e) => window.settled.push([n, `refused: ${e}`]));
    }, name);
    await until(`balance ${name} at the node`, () => gate.waiting.length === 1);
    gate.held.set(name, gate.waiting.shift());
  }
  for (const [i, name] of ["B", "C", "A"].entries()) {
    gate.release(gate.held.get(name));
    await until(`balance ${name} answered`, () => session.execute((n) => window.settled.length === n, i + 1));
  }
  assert.deepEqual(await session.execute(() => window.settled), [["B", "balance"], ["C", "balance"], ["A", "balance"]]);

  step("an idle wallet is locked and the page hears of it");
  const events = await session.executeAsync(() => new Promise((resolve) => {
    const stop = window.zuvHost.listen("wallet-locked", (payload) => {
      stop();
      resolve([payload]);
    });
    window.zuvHost.invoke("advance_idle_clock", { seconds: 300 });
  }), [], 10000);
  assert.deepEqual(events, { value: [null] });
  const after = await invoke(session, "wallet_action", { request: { action: "session" } });
  assert.equal(after.value.locked, true);
}

// An HTTP gate in front of the node: it holds every request until the test
// releases it, then forwards it with its token and hands back the answer.
async function openGate() {
  const gate = { waiting: [], held: new Map() };
  gate.server = http.createServer((req, res) => gate.waiting.push({ req, res }));
  await new Promise((r) => gate.server.listen(0, "127.0.0.1", r));
  gate.url = `http://127.0.0.1:${gate.server.address().port}`;
  gate.release = ({ req, res }) => {
    fetch(cfg.node + req.url, { headers: { authorization: req.headers.authorization || "" } })
      .then(async (answer) => {
        res.writeHead(answer.status, { "content-type": answer.headers.get("content-type") || "application/json" });
        res.end(Buffer.from(await answer.arrayBuffer()));
      }, () => res.destroy());
  };
  return gate;
}

async function policyChecks(session) {
  step("the content policy: no inline code, no connections, data: images");
  const result = await session.executeAsync((nodeUrl) => new Promise((resolve) => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const out = {};
    const script = document.createElement("script");
    script.textContent = "window.injectedScript = 1;";
    document.body.appendChild(script);
    const div = document.createElement("div");
    div.setAttribute("onclick", "window.injectedHandler = 1;");
    document.body.appendChild(div);
    div.click();
    const p = document.createElement("p");
    p.setAttribute("style", "color: rgb(1, 2, 3)");
    document.body.appendChild(p);
    out.styled = getComputedStyle(p).color === "rgb(1, 2, 3)";
    try {
      eval("window.injectedEval = 1;");
      out.eval = "ran";
    } catch (e) {
      out.eval = e.name;
    }
    out.ran = [window.injectedScript, window.injectedHandler, window.injectedEval].map((v) => v === 1);
    const img = new Image();
    const loaded = new Promise((r) => {
      img.addEventListener("load", () => r(img.naturalWidth));
      img.addEventListener("error", () => r("error"));
    });
    img.src = "data:image/svg+xml;charset=utf-8," +
      encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"/>');
    Promise.allSettled([fetch(nodeUrl + "/status"), fetch("zuv://app/index.html")]).then((fetched) => {
      out.fetched = fetched.map((f) => f.status);
      return loaded;
    }).then((width) => {
      out.image = width;
      setTimeout(() => {
        out.violations = violations.sort();
        resolve(out);
      }, 200);
    });
  }), [cfg.node]);
  assert.deepEqual(result, {
    value: {
      styled: false, eval: "EvalError", ran: [false, false, false], fetched: ["rejected", "rejected"], image: 7,
      violations: ["connect-src", "connect-src", "script-src", "script-src-attr", "script-src-elem", "style-src-attr"],
    },
  });
}

async function lockdownChecks(session) {
  step("the window stays on the page");
  await session.execute(() => { window.stillHere = 1; });
  const opened = await session.execute((nodeUrl) => {
    const w = window.open(nodeUrl + "/", "_blank");
    location.href = nodeUrl + "/";
    return w === null;
  }, cfg.node);
  assert.equal(opened, true);
  await sleep(1000);
  assert.equal(await session.url(), "zuv://app/index.html");
  assert.equal((await session.handles()).length, 1);
  assert.equal(await session.execute(() => window.stillHere), 1, "the same document, not reloaded");
}

async function dialogWindow(pid, main) {
  return until("a dialog", () => {
    let out = "";
    try {
      out = x("xdotool", ["search", "--onlyvisible", "--pid", String(pid)]);
    } catch {
      return null;  // no window yet
    }
    return out.split(/\s+/).find((w) => w && w !== main) || null;
  });
}

// Starts a dialog command, answers its window with keys, and gives the result.
async function answerDialog(session, main, cmd, args, keys) {
  const result = invoke(session, cmd, args, 20000);
  const dialog = await dialogWindow(main.pid, main.win);
  x("xdotool", ["windowfocus", "--sync", dialog]);
  for (const k of keys) {
    if (k.type) x("xdotool", ["type", "--delay", "5", k.type]);
    else x("xdotool", ["key", "--clearmodifiers", k.key]);
    await sleep(150);
  }
  return result;
}

async function dialogChecks(session, main) {
  step("native dialogs answered with keys");
  const existing = path.join(cfg.scratch, "chosen.wallet");
  fs.writeFileSync(existing, "");
  const walletFilter = { filters: [{ name: "Zuv Wallet", extensions: ["wallet"] }] };
  assert.deepEqual(await answerDialog(session, main, "dialog_open", walletFilter,
    [{ key: "ctrl+l" }, { type: existing }, { key: "Return" }]), { value: existing });
  assert.deepEqual(await answerDialog(session, main, "dialog_open", walletFilter,
    [{ key: "Escape" }]), { value: null });

  const target = path.join(cfg.scratch, "zuv-backup-copy.wallet");
  const saveArgs = { default_name: "zuv-backup.wallet", filters: [{ name: "Encrypted Zuv Wallet", extensions: ["wallet"] }] };
  assert.deepEqual(await answerDialog(session, main, "dialog_save", saveArgs,
    [{ key: "ctrl+a" }, { type: target }, { key: "Return" }]), { value: target });
  assert.deepEqual(await answerDialog(session, main, "dialog_save", saveArgs,
    [{ key: "Escape" }]), { value: null });
  assert.equal(fs.existsSync(target), false, "the dialog only names the file");

  const recent = path.join(cfg.dataHome, "recently-used.xbel");
  if (fs.existsSync(recent)) assert.doesNotMatch(fs.readFileSync(recent, "utf8"), /<bookmark /);
}

const gate = await openGate();
const session = await newSession(cfg.driver, cfg.binary);
try {
  await waitForPage(session);
  const main = await windowChecks(session);
  await bridgeChecks(session, gate);
  await policyChecks(session);
  await lockdownChecks(session);
  await dialogChecks(session, main);
} finally {
  await session.end().catch(() => {});
  gate.server.close();
  gate.server.closeAllConnections();
}
console.log("all checks passed");

// The wallet page in the real window: zuv-wallet-automation under Xvfb,
// driven through WebKitWebDriver like a user, against a node on loopback and
// the program's miner. Create, configure, mine, balance, receive with the QR
// code read back, shield and pay a second wallet from the send page, refusals
// of a confirmation below the fold shown in view, history,
// the idle lock, a backup through the GTK save dialog answered with keys,
// lock and unlock; the name pattern in this engine; screenshots.
// Usage: node wallet_page_window_test.mjs '<json>' with
//   driver     WebKitWebDriver's base URL
//   binary     path of zuv-wallet-automation
//   node       URL of the node, token its token
//   artefacts  folder for the screenshots
//   scratch    an empty folder
// The display comes from DISPLAY, the build tree from ZUV_BINARY_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { newSession, sleep, until as untilWithin } from "./webdriver.mjs";
import { DevNode, readQr } from "./devnet.mjs";
import { findWindows } from "./x11_window.mjs";

const texts = JSON.parse(fs.readFileSync(new URL("./wallet_texts.json", import.meta.url), "utf8"));
const cfg = JSON.parse(process.argv[2]);
const node = DevNode.attach(cfg.node, cfg.token);
const PASSWORD = "correct horse battery staple";
const BOB_PASSWORD = "another long password";
const REWARD = 998174766n;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const x = (program, args) => execFileSync(program, args, { encoding: "utf8", timeout: 15000 });

function step(text) {
  console.log(`-- ${text}`);
}

// The page's steps wait longer than the driver's own.
const until = (what, check, timeoutMs = 15000) => untilWithin(what, check, timeoutMs);

// A coin text back to atoms (the shape is checked, not the page's division).
function atomsOf(text) {
  assert.match(text, /^\d+\.\d{8}$/);
  return BigInt(text.replace(".", ""));
}

const session = await newSession(cfg.driver, cfg.binary);
const js = (fn, ...args) => session.execute(fn, ...args);
const element = async (css) => (await session.command("POST", "/element", { using: "css selector", value: css }))[ELEMENT];
// A click waits for the button to be enabled: while a piece of work runs
// (its progress text may already be the final one) the page's buttons are
// disabled, and a click on them does nothing.
const click = async (css) => {
  await until(`${css} enabled`, () => js((c) => {
    const e = document.querySelector(c);
    return e !== null && !e.disabled;
  }, css));
  return session.command("POST", `/element/${await element(css)}/click`, {});
};
async function type(css, text) {
  const id = await element(css);
  await session.command("POST", `/element/${id}/clear`, {});
  await session.command("POST", `/element/${id}/value`, { text });
}
const valueOf = (id) => js((i) => document.getElementById(i).value, id);
const textOf = (id) => js((i) => document.getElementById(i).textContent, id);
const hidden = (id) => js((i) => document.getElementById(i).hidden, id);
async function nav(name) {
  await click(`nav button[data-page="${name}"]`);
  await until(`the ${name} page`, () => js((n) => !document.getElementById(n).hidden, name));
}
const choose = (id, value) => js((i, v) => {
  const list = document.getElementById(i);
  list.value = v;
  list.dispatchEvent(new Event("change"));
  return list.value === v;
}, id, value);

// The status line as { text, error }. The script gives an array: the
// driver client takes any object with an "error" key for its own failure.
async function status() {
  const [text, error] = await js(() => {
    const line = document.getElementById("message");
    return [line.textContent, line.classList.contains("error")];
  });
  return { text, error };
}

async function waitStatus(expected, error = false, timeoutMs = 30000) {
  let seen;
  try {
    await until(`"${expected}"`, async () => {
      seen = await status();
      return seen.text === expected && seen.error === error;
    }, timeoutMs);
  } catch (e) {
    throw new Error(`${e.message}; the status line reads ${JSON.stringify(seen)}`);
  }
}

async function shot(name) {
  const png = Buffer.from(await session.command("GET", "/screenshot"), "base64");
  fs.writeFileSync(path.join(cfg.artefacts, `wallet-page-window-${name}.png`), png);
}

async function unlock(walletPath, password) {
  assert.ok(await choose("wallet-list", walletPath), walletPath);
  assert.equal(await valueOf("wallet-path"), walletPath);
  await type("#unlock-password", password);
  await click("#unlock-form button[type=submit]");
  await waitStatus(texts.progress.unlocked);
}

async function lock() {
  await click("#lock");
  await waitStatus(texts.progress.locked);
  assert.equal(await hidden("locked"), false);
}

async function createWallet(name, password) {
  await type("#new-name", name);
  await type("#new-password", password);
  await type("#new-confirm", password);
  await click("#create-form button[type=submit]");
  await waitStatus(texts.progress.created);
}

async function refresh() {
  await nav("overview");
  await click("#refresh");
  await waitStatus(texts.progress.balance, false, 120000);
  return js(() => ["private-balance", "public-balance", "locked-balance", "sync-state"]
    .map((id) => document.getElementById(id).textContent));
}

async function readShownQr() {
  const src = await js(() => document.getElementById("qr").getAttribute("src"));
  assert.ok(src.startsWith(texts.qrPrefix));
  await until("the QR image", () => js(() => document.getElementById("qr").complete &&
    document.getElementById("qr").naturalWidth > 0));
  return readQr(decodeURIComponent(src.slice(texts.qrPrefix.length)), cfg.scratch);
}

// Prepares a send, checks its six-line preview, confirms it and gives the id.
async function send(mode, recipient, amount, previewAmount) {
  await nav("send");
  assert.ok(await choose("mode", mode));
  await type("#recipient", recipient);
  await type("#amount", amount);
  await click("#send-form button[type=submit]");
  await waitStatus(texts.progress.prepared);
  assert.equal(await textOf("preview-text"), [texts.preview.kind + texts.modes[mode],
    texts.preview.recipient + recipient, texts.preview.amount + previewAmount + texts.preview.amountUnit,
    texts.preview.fee + texts.initial.fee + texts.preview.feeUnit, "", texts.preview.warning].join("\n"));
  await shot(`send-${mode}`);
  await click("#confirm-send");
  const shown = await until("the send reply", async () => {
    const s = await status();
    return s.text.startsWith(texts.progress.sentBefore) || s.error ? s : null;
  }, 120000);
  assert.equal(shown.error, false, shown.text);
  const id = shown.text.slice(texts.progress.sentBefore.length, -texts.progress.sentAfter.length);
  assert.match(id, /^[0-9a-f]{64}$/);
  assert.equal(shown.text, texts.progress.sentBefore + id + texts.progress.sentAfter);
  assert.deepEqual(await js(() => ["mode", "recipient", "amount", "fee"].map((i) => document.getElementById(i).value)),
    ["private", "", "", texts.initial.fee], "the form is reset");
  return id;
}

// Whether the status line lies whole within the window (but for the fraction
// of a pixel that scrolling leaves).
const lineInView = () => js(() => {
  const box = document.getElementById("message").getBoundingClientRect();
  return box.top > -1 && box.bottom < window.innerHeight + 1;
});

// Prepares a send the program refuses and confirms it from below the fold,
// where "İmzala ve gönder" sits at the default size; the refusal must be seen.
async function refusedInView(name, recipient, amount, refusal) {
  await nav("send");
  await type("#recipient", recipient);
  await type("#amount", amount);
  await click("#send-form button[type=submit]");
  await waitStatus(texts.progress.prepared);
  await js(() => document.getElementById("confirm-send").scrollIntoView({ block: "end" }));
  assert.equal(await lineInView(), false, "the confirm button lies below the fold, the status line above it");
  await click("#confirm-send");
  await waitStatus(refusal, true, 120000);
  assert.equal(await lineInView(), true, `${name}: the refusal is in view`);
  assert.equal(await hidden("preview"), false, "the prepared send stays");
  await shot(`refused-${name}-1100x800`);
  await click("#cancel-send");
}

// The GTK save dialog of the window: found by the program's pid, answered
// with keys as a user would.
async function answerSaveDialog(main, target) {
  const dialog = await until("the save dialog", () => {
    let out = "";
    try {
      out = x("xdotool", ["search", "--onlyvisible", "--pid", String(main.pid)]);
    } catch {
      return null;
    }
    return out.split(/\s+/).find((w) => w && w !== main.win) || null;
  });
  x("xdotool", ["windowfocus", "--sync", dialog]);
  for (const keys of [["key", "--clearmodifiers", "ctrl+a"], ["type", "--delay", "5", target],
    ["key", "--clearmodifiers", "Return"]]) {
    x("xdotool", keys);
    await sleep(150);
  }
}

try {
  await until("the page", () => js(() => document.readyState === "complete" && typeof window.zuvHost === "object" &&
    document.getElementById("wallet-list").options.length >= 1));
  const [win] = await findWindows("Experimental Devnet");
  const main = { win, pid: Number(/= (\d+)/.exec(x("xprop", ["-id", win, "_NET_WM_PID"]))[1]) };

  step("the page at load, its texts against the fixture");
  assert.deepEqual(await js(() => [document.title, document.getElementById("title").textContent,
    [...document.querySelectorAll("nav button")].map((b) => b.textContent), document.getElementById("message").textContent]),
  [texts.document.title, texts.titles.locked, Object.values(texts.nav), ""]);
  assert.deepEqual(await js((ids) => ids.map((id) => document.getElementById(id).textContent), Object.keys(texts.buttons)),
    Object.values(texts.buttons));
  assert.deepEqual(await js((forms) => forms.map((f) => document.querySelector(`#${f} button[type=submit]`).textContent),
    Object.keys(texts.submits)), Object.values(texts.submits));
  await shot("locked-1100x800");

  step("the name pattern refuses 41 characters in this engine too");
  assert.deepEqual(await js(() => {
    const field = document.getElementById("new-name");
    const verdicts = ["a".repeat(40), "a".repeat(41), "wallet-1", "-", "my wallet", "my.wallet", "_-_"].map((v) => {
      field.value = v;
      return field.checkValidity();
    });
    field.value = "wallet-1";
    return verdicts;
  }), [true, false, true, true, false, false, true]);
  await type("#new-name", "a".repeat(41));
  await type("#new-password", PASSWORD);
  await type("#new-confirm", PASSWORD);
  await click("#create-form button[type=submit]");
  assert.deepEqual(await status(), { text: "", error: false }, "the submission was stopped before the script");
  assert.equal(await js(() => document.getElementById("wallet-list").options.length), 1);

  step("create a wallet");
  await createWallet("alice", PASSWORD);
  assert.deepEqual(await js(() => ["new-password", "new-confirm", "restore-words"]
    .map((i) => document.getElementById(i).value)), ["", "", ""]);
  assert.equal(await textOf("title"), texts.titles.unlocked);
  assert.equal(await textOf("wallet-name"), "alice");
  const listed = await until("the refreshed list", () => js(() => {
    const options = [...document.getElementById("wallet-list").options];
    return options.length === 2 ? options.map((o) => [o.textContent, o.value]) : null;
  }));
  assert.equal(listed[1][0], "alice");
  const alicePath = listed[1][1];
  assert.ok(alicePath.endsWith("/wallets/alice.wallet") && fs.existsSync(alicePath), alicePath);
  const mining = await valueOf("mining-address");
  assert.match(mining, /^zuvdev2[0-9a-f]{72}$/);

  step("configure the node");
  await nav("settings");
  await type("#node-url", node.url);
  await type("#rpc-token", node.token);
  await click("#connection-form button[type=submit]");
  await waitStatus(texts.progress.configured);
  assert.equal(await valueOf("rpc-token"), "");

  step("mine to the mining address; the balance");
  await node.mine(12, mining);
  const figures = await refresh();
  assert.equal(figures[0], "0.00000000");
  assert.equal(atomsOf(figures[1]) + atomsOf(figures[2]), 12n * REWARD);
  assert.ok(atomsOf(figures[1]) > 0n);
  assert.equal(figures[3], "12" + texts.syncState[0] + "0" + texts.syncState[1]);
  await shot("overview-1100x800");

  step("receive: the QR code read back equals the payment request");
  await nav("receive");
  await until("an address", async () => (await valueOf("payment-request")) !== "");
  const shielded = await valueOf("receive-address");
  assert.equal(await valueOf("payment-request"), "zuvpaydev:" + shielded);
  assert.equal(await readShownQr(), "zuvpaydev:" + shielded);
  await shot("receive");

  step("shield through the send page");
  const shieldId = await send("shield", shielded, "5", "5.00000000");
  await node.mine(1, mining);
  assert.equal((await refresh())[0], "5.00000000");

  step("a second wallet asks for a payment; the first pays it");
  await lock();
  await createWallet("bob", BOB_PASSWORD);
  await nav("receive");
  await type("#request-amount", "1.25");
  await click("#make-request");
  const request = await until("the payment request", async () => {
    const v = await valueOf("payment-request");
    return v.endsWith("?amount_atoms=125000000") ? v : null;
  });
  assert.equal(await readShownQr(), request);
  await lock();
  await unlock(alicePath, PASSWORD);
  const payId = await send("private", request, "1.25", "1.25000000");
  await node.mine(1, mining);
  assert.equal((await refresh())[0], "3.74999000");

  step("at the default size, refusals after İmzala ve gönder show in view: an overspend, a request's other amount");
  await refusedInView("overspend", shielded, "100", "insufficient shielded funds");
  await refusedInView("mismatch", request, "2", "Ödeme talebi miktarı eşleşmiyor");

  step("history, newest first");
  await nav("history");
  await click("#load-history");
  const count = await until("the history", async () => {
    const s = await status();
    return s.text.endsWith(texts.progress.historyAfter) ? Number(s.text.slice(0, -texts.progress.historyAfter.length)) : 0;
  }, 120000);
  const rows = await js(() => [...document.querySelectorAll("#history-rows tr")].map((r) => [...r.cells]
    .map((c) => c.textContent)));
  assert.equal(rows.length, count);
  assert.equal(rows[0][0], payId.slice(0, 16) + texts.historyEllipsis, "the newest stands on top");
  assert.ok(rows.some((r) => r[0] === shieldId.slice(0, 16) + texts.historyEllipsis));
  assert.ok(rows.every((r) => r.length === 4 && /^\d+\.\d{8}$/.test(r[1]) && /^\d+\.\d{8}$/.test(r[2])));
  await shot("history");

  step("the idle lock through the program's clock");
  assert.deepEqual(await session.executeAsync((s) => window.zuvHost.invoke("advance_idle_clock", { seconds: s }), [300]),
    { value: null });
  await waitStatus(texts.progress.idleLocked);
  assert.equal(await hidden("locked"), false);
  await unlock(alicePath, PASSWORD);

  step("backup through the GTK save dialog");
  await nav("settings");
  const target = path.join(cfg.scratch, "alice-backup.wallet");
  await click("#backup");
  await answerSaveDialog(main, target);
  await waitStatus(texts.progress.backup);
  assert.ok(fs.readFileSync(target).equals(fs.readFileSync(alicePath)));

  step("lock and unlock");
  await lock();
  assert.equal(await textOf("title"), texts.titles.locked);
  assert.equal(await textOf("private-balance"), texts.initial.figure);
  await unlock(alicePath, PASSWORD);
  assert.equal(await textOf("wallet-name"), "alice");
  assert.equal(await textOf("title"), texts.titles.unlocked);

  step("the narrow window");
  await session.setRect({ width: 380, height: 600 });
  await until("380 x 600", () => js(() => window.innerWidth <= 380));
  assert.equal(await js(() => getComputedStyle(document.querySelector("nav")).flexDirection), "row");
  await shot("overview-380x600");
} finally {
  await session.end().catch(() => {});
}
console.log("all checks passed");

// Shared driver of the wallet page tests in chromium.
//
// The page files are served from desktop/ui by context.route under the
// window's content policy. The window's bridge, window.zuvHost, is stood in
// by an init script whose invoke() goes through one exposed binding to a
// `Bridge` in this process. The bridge answers the two dialog commands from
// the test and hands `wallet_action` to a backend: a `StandIn` whose answers
// each test writes, or a spawned zuv-wallet-harness process. Program events
// reach the page's listeners through the same bridge.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { deferred, within } from "./devnet.mjs";

export { deferred, within };

const here = path.dirname(fileURLToPath(import.meta.url));

export const texts = JSON.parse(readFileSync(path.join(here, "wallet_texts.json"), "utf8"));
export const uiDir = process.env.ZUV_UI_DIR || path.join(here, "..", "..", "desktop", "ui");
export const artefactDir = process.env.ZUV_ARTEFACTS || path.join(here, "..", "..", "build", "test-artefacts");
export const ORIGIN = "http://zuv-wallet.test";

const contentTypes = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

export function pageFiles(dir = uiDir) {
  const files = new Map();
  for (const name of ["index.html", "app.js", "style.css"]) {
    files.set("/" + name, { type: contentTypes[path.extname(name)], body: readFileSync(path.join(dir, name)) });
  }
  return files;
}

// The script's hash as the window's policy names it: SHA-256 over the file
// with CR LF turned to LF, base64 with padding.
export function scriptHash(bytes) {
  const text = Buffer.from(bytes).toString("latin1").replaceAll("\r\n", "\n");
  return "'sha256-" + createHash("sha256").update(Buffer.from(text, "latin1")).digest("base64") + "'";
}

// The policy the window sends with every page file: from the page table that
// the window's build writes (ZUV_PAGE_TABLE), or, in a tree built without the
// window, the same eight directives made here.
export function pagePolicy(files) {
  if (process.env.ZUV_PAGE_TABLE) return JSON.parse(readFileSync(process.env.ZUV_PAGE_TABLE, "utf8")).policy;
  return builtPolicy(files);
}

export function builtPolicy(files) {
  return [
    "default-src 'self'",
    "script-src 'self' " + scriptHash(files.get("/app.js").body),
    "style-src 'self'",
    "connect-src 'none'",
    "img-src 'self' data:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

export function launch() {
  return chromium.launch({
    executablePath: process.env.ZUV_CHROMIUM || "/usr/lib/chromium/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// The page side of the stand-in bridge: a frozen window.zuvHost as the
// window's user script defines it. invoke() resolves with the value or
// rejects with the plain refusal text, never an Error.
function bridgeScript() {
  const listeners = new Map();
  // How many invokes the page started and how many have settled: a test
  // reads them to know that the page has taken in every reply.
  const counts = { started: 0, settled: 0 };
  Object.defineProperty(window, "__zuvHostCounts", { value: counts });
  Object.defineProperty(window, "__zuvHostEvent", {
    value: (name, payload) => {
      for (const fn of listeners.get(name) || []) fn(payload);
    },
  });
  const host = Object.freeze({
    invoke(cmd, args) {
      counts.started += 1;
      return window.__zuvHostCall(cmd, JSON.stringify(args === undefined ? null : args)).then((text) => {
        counts.settled += 1;
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, "error")) throw reply.error;
        return reply.value;
      });
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
  });
  Object.defineProperty(window, "zuvHost", { value: host, enumerable: true });
}

// Between the page and a backend: records every command, answers dialogs
// from the test, and can hold back the reply to one action so that a test
// decides when the page sees it.
export class Bridge {
  constructor(backend) {
    this.backend = backend;
    this.pages = new Set();
    this.commands = [];
    this.dialogs = [];
    this.dialogWaiters = [];
    this.holds = new Map();
    this.changed = deferred();
    backend.onEvent = (name, payload) => this.emit(name, payload);
  }

  // Every request the page sent to `wallet_action`, in order.
  get requests() {
    return this.commands.filter((c) => c.cmd === "wallet_action").map((c) => c.args.request);
  }

  actions() {
    return this.requests.map((r) => r.action);
  }

  // Resolves once `test(bridge)` holds, re-checked after every command.
  async until(test, what) {
    for (;;) {
      const found = test(this);
      if (found) return found;
      await within(this.changed.promise, what);
    }
  }

  notify() {
    const old = this.changed;
    this.changed = deferred();
    old.resolve();
  }

  // The next reply to `action` waits until the returned release() is called.
  hold(action) {
    const gate = deferred();
    const arrived = deferred();
    this.holds.set(action, { gate, arrived });
    return { arrived: arrived.promise, release: () => gate.resolve() };
  }

  // The next dialog the page opens: { cmd, args, answer(pathOrNull) }.
  nextDialog() {
    const pending = this.dialogs.shift();
    if (pending) return Promise.resolve(pending);
    const waiter = deferred();
    this.dialogWaiters.push(waiter);
    return within(waiter.promise, "a dialog");
  }

  async handle(cmd, args) {
    this.commands.push({ cmd, args });
    this.notify();
    if (cmd === "dialog_open" || cmd === "dialog_save") {
      const answered = deferred();
      const dialog = { cmd, args, answer: (value) => answered.resolve({ value }) };
      const waiter = this.dialogWaiters.shift();
      if (waiter) waiter.resolve(dialog);
      else this.dialogs.push(dialog);
      return answered.promise;
    }
    if (cmd !== "wallet_action") return { error: "unknown command " + cmd };
    const action = args && args.request && args.request.action;
    const held = this.holds.get(action);
    if (held) this.holds.delete(action);
    const reply = await this.backend.handle(cmd, args);
    if (held) {
      held.arrived.resolve(reply);
      await held.gate.promise;
    }
    return reply;
  }

  async emit(name, payload) {
    for (const page of this.pages) {
      await page.evaluate(([n, p]) => window.__zuvHostEvent(n, p), [name, payload]);
    }
  }
}

// Answers `wallet_action` from handlers that each test writes: a handler
// returns the reply value (or a promise of it) or throws the refusal text.
export class StandIn {
  constructor(handlers = {}) {
    this.handlers = { session: () => ({ locked: true, node: "http://127.0.0.1:18880", rpc_configured: false }),
      list: () => [], ...handlers };
    this.onEvent = () => {};
  }

  on(action, handler) {
    this.handlers[action] = handler;
  }

  async handle(_cmd, args) {
    const request = args.request;
    const handler = this.handlers[request.action];
    if (!handler) return { error: "no stand-in answer for " + request.action };
    try {
      return { value: await handler(request) };
    } catch (refusal) {
      return { error: String(refusal) };
    }
  }
}

// A zuv-wallet-harness process: one JSON line per command in, one reply line
// per command out (matched by id), events as {"event": name} lines.
export class Harness {
  constructor(binary, dataDir, env = {}) {
    this.child = spawn(binary, ["--data-dir", dataDir], { env: { ...process.env, ...env },
      stdio: ["pipe", "pipe", "inherit"] });
    this.nextId = 1;
    this.waiting = new Map();
    this.onEvent = () => {};
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    createInterface({ input: this.child.stdout }).on("line", (line) => this.receive(line));
  }

  receive(line) {
    const message = JSON.parse(line);
    if (message.event !== undefined) {
      this.onEvent(message.event, message.payload === undefined ? null : message.payload);
      return;
    }
    const waiter = this.waiting.get(message.id);
    if (!waiter) throw new Error("harness answered an unknown id: " + line);
    this.waiting.delete(message.id);
    waiter.resolve(message);
  }

  // Any harness command; resolves with {value} or {error}.
  send(cmd, args) {
    const id = String(this.nextId++);
    const waiter = deferred();
    this.waiting.set(id, waiter);
    this.child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    return within(waiter.promise.then(({ value, error }) => (error !== undefined ? { error } : { value })),
      "the harness to answer " + cmd, 120000);
  }

  handle(cmd, args) {
    return this.send(cmd, args);
  }

  async close() {
    this.child.stdin.end();
    return within(this.exited, "the harness to exit", 30000);
  }
}

// Opens the page in a fresh context of its own: the page files under the
// policy, the stand-in bridge unless `outside`, the fake clock when asked.
export async function openPage(browser, bridge, { viewport = { width: 1100, height: 800 }, outside = false,
  clock = false, files = pageFiles() } = {}) {
  const context = await browser.newContext({ viewport, locale: "tr-TR" });
  const policy = pagePolicy(files);
  const served = [];
  await context.route(ORIGIN + "/**", (route) => {
    const url = new URL(route.request().url());
    served.push(url.pathname);
    const file = files.get(url.pathname === "/" ? "/index.html" : url.pathname);
    if (!file) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, headers: { "content-type": file.type, "content-security-policy": policy },
      body: file.body });
  });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  if (!outside) {
    await context.exposeBinding("__zuvHostCall", async (_source, cmd, argsText) =>
      JSON.stringify(await bridge.handle(cmd, JSON.parse(argsText))));
    await context.addInitScript(bridgeScript);
    bridge.pages.add(page);
  }
  if (clock) await page.clock.install();
  await page.goto(ORIGIN + "/index.html");
  const close = async () => {
    if (bridge) bridge.pages.delete(page);
    await context.close();
  };
  return { page, context, problems, served, close };
}

// Text helpers over the page.
export const text = (page, selector) => page.locator(selector).textContent();
export const value = (page, selector) => page.locator(selector).inputValue();
export const isHidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);

export async function status(page) {
  return page.evaluate(() => {
    const line = document.getElementById("message");
    return { text: line.textContent, error: line.classList.contains("error") };
  });
}

// How long a status line or a reply may take: a wallet's Argon2id and a proof
// take seconds on a quiet machine, and many times that on a loaded one (the
// harness test's first step, a creation, a lock and an unlock, took 40 s at a
// load average of 34 on 8 cores, and a creation alone passed 15 s).
const PAGE_WAIT_MS = 120000;

// Waits until the status line reads `expected` (a string) and returns it.
export async function waitStatus(page, expected, error) {
  await page.waitForFunction(([t, e]) => {
    const line = document.getElementById("message");
    return line.textContent === t && (e === undefined || line.classList.contains("error") === e);
  }, [expected, error], { timeout: PAGE_WAIT_MS }).catch(async (cause) => {
    const seen = await status(page);
    throw new Error(`status line ${JSON.stringify(seen)}, wanted ${JSON.stringify(expected)} ` +
      `(error ${error}): ${cause.message}`);
  });
}

// Resolves once the page has taken in the reply to every invoke it started.
export async function settled(page) {
  await page.waitForFunction(() => window.__zuvHostCounts.settled === window.__zuvHostCounts.started, null,
    { timeout: PAGE_WAIT_MS });
}

export const started = (page) => page.evaluate(() => window.__zuvHostCounts.started);

export const pageError = (textOf) => texts.errors.prefix + textOf;

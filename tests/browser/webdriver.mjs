// A small WebDriver client over fetch: enough of the W3C protocol to drive
// the desktop wallet's window through WebKitWebDriver. Every command has a
// time limit, so a hung driver fails the test instead of stalling it.

export class WebDriverError extends Error {
  constructor(command, value) {
    super(`${command}: ${value.error}: ${value.message}`);
    this.code = value.error;
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Asks `check` every 50 ms until it gives a true value, which it returns;
// past `timeoutMs` it fails naming `what`.
export async function until(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function send(base, method, path, body, timeoutMs) {
  const init = { method, signal: AbortSignal.timeout(timeoutMs), headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers["content-type"] = "application/json; charset=utf-8";
  }
  const reply = await fetch(base + path, init);
  const json = await reply.json();
  if (!reply.ok || (json.value && typeof json.value === "object" && "error" in json.value)) {
    throw new WebDriverError(`${method} ${path}`, json.value || { error: String(reply.status), message: "" });
  }
  return json.value;
}

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  command(method, path, body, timeoutMs = 30000) {
    return send(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  url() { return this.command("GET", "/url"); }
  handles() { return this.command("GET", "/window/handles"); }
  rect() { return this.command("GET", "/window/rect"); }
  setRect(rect) { return this.command("POST", "/window/rect", rect); }
  async screenshot() { return Buffer.from(await this.command("GET", "/screenshot"), "base64"); }

  // Runs `fn` in the page with `args`; `fn` may return a promise.
  execute(fn, ...args) {
    const script = `return (${fn}).apply(null, arguments);`;
    return this.command("POST", "/execute/sync", { script, args });
  }

  // Like execute, but waits for the promise with its own bound, so a call
  // that the test answers from outside (a dialog) can run meanwhile.
  // Gives {value} or {error}, the rejection as plain text.
  async executeAsync(fn, args = [], timeoutMs = 30000) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1))).then(
        (result) => done({ settled: "resolved", result }),
        (result) => done({ settled: "rejected", result: typeof result === "string" ? result : String(result) }));`;
    const outcome = await this.command("POST", "/execute/async", { script, args }, timeoutMs);
    if (outcome.settled === "resolved") return { value: outcome.result === undefined ? null : outcome.result };
    if (outcome.settled === "rejected") return { error: outcome.result };
    throw new Error(`script ended without settling: ${JSON.stringify(outcome)}`);
  }

  end() { return this.command("DELETE", "", undefined, 10000); }
}

// A session on a browser the driver starts (`binary`), or, with `target`
// ("host:port" of its automation server), on one already running.
export async function newSession(base, binary, timeoutMs = 30000, target = null) {
  const browserOptions = target ? { targetAddress: target } : { binary, args: [] };
  const value = await send(base, "POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": browserOptions } },
  }, timeoutMs);
  const session = new Session(base, value.sessionId, value.capabilities);
  await session.command("POST", "/timeouts", { script: timeoutMs });
  return session;
}

// Small WebDriver steps for the window tests that the C++ side finishes:
//   node wallet_window_session.mjs refused <driver> <binary>
//     expects no session within a bounded wait; prints "no session"
//   node wallet_window_session.mjs busy <driver> <binary> <requests json>
//     opens a session, sends the wallet requests of the array in turn, each
//     after the last one's answer, but does not wait for the last one;
//     prints "request running" and leaves the window to the caller
//   node wallet_window_session.mjs attach <driver> <target> <last> <requests json>
//     drives the program already running with its automation server at
//     <target> (host:port): sends the wallet requests of the array in turn
//     and prints "attached <json>": the session's id and the last answer
//   node wallet_window_session.mjs page <driver> <target> <last>
//     drives it the same way: waits until the page has started (its wallet
//     list filled in) and prints "page <json>": the session's id, what the
//     page shows and its answer to "session"
// <last> is the id of the session the last step used, or "-". When the
// page's process (or the program) ended meanwhile, the driver may have kept
// that session across the reload or lost it; it drops a lost one when the
// next command for it fails, and takes no new session before. No mode ends
// its session: the caller closes the window itself.
import { newSession, Session, sleep, until, WebDriverError } from "./webdriver.mjs";

const [mode, driver, ...rest] = process.argv.slice(2);


// The session on the program at `target`: the last one while the driver
// keeps it, else a new one.
class Attached {
  constructor(target, last) {
    this.target = target;
    this.session = last === "-" ? null : new Session(driver, last, {});
  }

  async command(method, ...args) {
    for (;;) {
      if (!this.session) this.session = await newSession(driver, null, 30000, this.target);
      try {
        return await this.session[method](...args);
      } catch (e) {
        if (!(e instanceof WebDriverError && e.code === "invalid session id")) throw e;
        this.session = null;
      }
    }
  }

  // A check that may meet the page while it is not there: a command that
  // reached the page as its process ended fails with "unknown error".
  async check(fn) {
    return this.command("execute", fn).catch((e) => {
      if (e instanceof WebDriverError && e.code === "unknown error") return null;
      throw e;
    });
  }

  async invoke(request) {
    const reply = await this.command("executeAsync", (r) => window.zuvHost.invoke("wallet_action", { request: r }),
      [request]);
    if (!("value" in reply)) throw new Error(`${request.action}: ${reply.error}`);
    return reply.value;
  }
}

if (mode === "refused") {
  const [binary] = rest;
  try {
    const session = await newSession(driver, binary, 8000);
    console.log(`unexpected session ${session.id}`);
    process.exit(1);
  } catch (e) {
    console.log(`no session (${e.name}: ${e.message})`);
  }
} else if (mode === "busy") {
  const [binary, requests] = rest;
  const session = await newSession(driver, binary);
  const end = Date.now() + 10000;
  while (!(await session.execute(() => document.readyState === "complete" && typeof window.zuvHost === "object"))) {
    if (Date.now() > end) throw new Error("the page did not load");
    await new Promise((r) => setTimeout(r, 50));
  }
  const started = await session.executeAsync(async (list) => {
    const all = JSON.parse(list);
    for (const request of all.slice(0, -1)) await window.zuvHost.invoke("wallet_action", { request });
    window.zuvHost.invoke("wallet_action", { request: all[all.length - 1] }).then(
      (v) => { window.busyResult = v; }, (e) => { window.busyResult = e; });
    return true;
  }, [requests]);
  if (started.value !== true) throw new Error(`the requests did not start: ${JSON.stringify(started)}`);
  console.log("request running");
} else if (mode === "attach") {
  const [target, last, requests] = rest;
  const page = new Attached(target, last);
  await until("the page", () => page.check(() =>
    document.readyState === "complete" && typeof window.zuvHost === "object"));
  let reply = null;
  for (const request of JSON.parse(requests)) reply = await page.invoke(request);
  console.log(`attached ${JSON.stringify({ id: page.session.id, reply })}`);
} else if (mode === "page") {
  const [target, last] = rest;
  const page = new Attached(target, last);
  const shows = await until("the page's start-up", () => page.check(() => {
    const $ = (id) => document.getElementById(id);
    if (typeof window.zuvHost !== "object" || $("wallet-list").options.length < 2) return null;
    return { locked: !$("locked").hidden, unlocked: !$("unlocked").hidden, lockButton: !$("lock").hidden,
      wallet: $("wallet-name").textContent };
  }));
  const reply = await page.invoke({ action: "session" });
  console.log(`page ${JSON.stringify({ id: page.session.id, shows, reply })}`);
} else {
  throw new Error(`unknown mode ${mode}`);
}

// Drives the node's explorer page in headless chromium.
// Usage: node explorer_test.mjs <node origin> <node pid> <screenshot file>
// The node must be running with a few blocks; this script stops it (SIGTERM)
// near the end to see the page notice the lost connection.
import http from "node:http";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const [origin, pidText, screenshot] = process.argv.slice(2);
const unreachable = "Node bağlantısı alınamadı; SSH tünelini kontrol edin.";
const labels = ["Blok yüksekliği", "Üretilen coin", "Gizli havuz toplamı", "Maksimum arz",
  "Not commitment sayısı", "Harcanan nullifier", "Doğrulanan eşler", "Ağ zorluğu"];

// Reads a coin text back to atoms by dropping the point: checks the shape
// and the value without repeating the page's division.
function atomsOf(text) {
  assert.match(text, /^\d+\.\d{8}$/);
  return BigInt(text.replace(".", ""));
}

async function getText(path) {
  const reply = await fetch(origin + path);
  assert.equal(reply.status, 200, path);
  return { type: reply.headers.get("content-type"), body: Buffer.from(await reply.arrayBuffer()) };
}

async function cards(page) {
  return page.$$eval("#metrics .card", (cs) => cs.map((c) => [c.querySelector("small").textContent,
    c.querySelector(".value").textContent]));
}

async function rows(page) {
  return page.$$eval("#blocks tr", (rs) => rs.map((r) => ({
    cells: [...r.children].map((td) => td.textContent), title: r.children[1].title })));
}

function launch() {
  return chromium.launch({
    executablePath: process.env.ZUV_CHROMIUM || "/usr/lib/chromium/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// Opens a page and records everything the browser complained about.
async function open(browser, url) {
  const context = await browser.newContext({ locale: "tr-TR" });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push(m.text()); });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(url);
  return { page, problems };
}

const browser = await launch();
try {
  // The same bytes on both routes, as a UTF-8 HTML document.
  const root = await getText("/");
  const explorer = await getText("/explorer");
  assert.equal(root.type, "text/html; charset=utf-8");
  assert.ok(root.body.equals(explorer.body), "/ and /explorer differ");

  const status = JSON.parse((await getText("/status")).body);
  const blocks = JSON.parse((await getText("/blocks")).body);
  assert.ok(blocks.length >= 3, "the node needs a few blocks");

  const { page, problems } = await open(browser, origin + "/explorer");
  await page.waitForFunction(() => document.getElementById("health").textContent.startsWith("● "));
  assert.equal(await page.title(), "Zuv — Shielded Devnet");
  const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
  assert.match(csp, /default-src 'none'/);
  assert.match(csp, /script-src 'sha256-/);

  const shown = await cards(page);
  assert.deepEqual(shown.map((c) => c[0]), labels);
  const value = Object.fromEntries(shown);
  assert.equal(value["Blok yüksekliği"], String(status.height));
  assert.equal(atomsOf(value["Üretilen coin"]), BigInt(status.issued_atoms));
  assert.equal(atomsOf(value["Gizli havuz toplamı"]), BigInt(status.shielded_pool_atoms));
  assert.equal(value["Maksimum arz"], "21.000.000");
  assert.equal(value["Not commitment sayısı"], String(status.note_commitments));
  assert.equal(value["Harcanan nullifier"], String(status.spent_nullifiers));
  assert.equal(value["Doğrulanan eşler"], String(status.connected_peers));
  assert.equal(value["Ağ zorluğu"], String(status.difficulty));
  const health = await page.textContent("#health");
  assert.ok(health.startsWith("● " + status.network + " · "), health);
  assert.ok(health.endsWith(" güncellendi"), health);

  const table = await rows(page);
  assert.equal(table.length, blocks.length);
  table.forEach((row, i) => {
    const b = blocks[i];
    assert.equal(row.cells[0], String(b.height));
    assert.equal(row.cells[1], b.id.slice(0, 20) + "…");
    assert.equal([...row.cells[1]].length, 21);
    assert.equal(row.title, b.id);
    assert.equal(row.cells[2], new Date(b.timestamp * 1000).toLocaleString("tr-TR"));
    assert.equal(row.cells[3], String(b.transactions));
    assert.equal(atomsOf(row.cells[4]), BigInt(b.reward_atoms));
  });
  assert.equal(table[0].cells[0], String(status.height), "newest block first");
  await page.screenshot({ path: screenshot, fullPage: true });
  assert.deepEqual(problems, [], "the browser reported problems (content rules?)");

  // The node stops: the notice replaces the health line, the figures stay.
  process.kill(Number(pidText), "SIGTERM");
  await page.waitForFunction((t) => document.getElementById("health").textContent === t, unreachable,
    { timeout: 10000 });
  assert.deepEqual(await cards(page), shown);
  assert.equal((await rows(page)).length, blocks.length);

  // The same page against a server that sends markup and odd values: every
  // text stays text, and a reply missing a figure counts as a failure.
  let serveBroken = false;
  const pageBytes = root.body;
  const hostile = "<img src=x onerror=\"window.pwned=1\"><b>x</b>";
  const server = http.createServer((req, res) => {
    const json = (v) => { res.setHeader("content-type", "application/json"); res.end(JSON.stringify(v)); };
    if (req.url === "/") { res.setHeader("content-type", "text/html; charset=utf-8"); res.end(pageBytes); }
    else if (req.url === "/status") {
      json(serveBroken ? { network: "n" } : { height: hostile, issued_atoms: 0, shielded_pool_atoms: 998174766,
        note_commitments: 5, spent_nullifiers: 2, connected_peers: 1, difficulty: 7, network: hostile });
    } else if (req.url === "/blocks") {
      json([{ height: 1, id: hostile + "0123456789abcdef0123456789", timestamp: 0, transactions: 0, reward_atoms: 5 }]);
    } else { res.statusCode = 404; res.end(); }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  try {
    const fake = await open(browser, `http://127.0.0.1:${server.address().port}/`);
    await fake.page.waitForFunction(() => document.getElementById("health").textContent.startsWith("● "));
    const fakeCards = Object.fromEntries(await cards(fake.page));
    assert.equal(fakeCards["Blok yüksekliği"], hostile);
    assert.equal(fakeCards["Üretilen coin"], "0.00000000");
    assert.equal(fakeCards["Gizli havuz toplamı"], "9.98174766");
    assert.ok((await fake.page.textContent("#health")).includes(hostile));
    const fakeRows = await rows(fake.page);
    assert.equal(fakeRows[0].cells[1], hostile.slice(0, 20) + "…");
    assert.equal(fakeRows[0].cells[4], "0.00000005");
    assert.equal(await fake.page.$$eval("main img, main b", (e) => e.length), 0);
    assert.equal(await fake.page.evaluate(() => window.pwned), undefined);

    serveBroken = true;
    await fake.page.waitForFunction((t) => document.getElementById("health").textContent === t, unreachable,
      { timeout: 10000 });
    assert.equal((await cards(fake.page)).length, 8, "the last figures stay on show");
  } finally {
    server.close();
  }
  console.log("explorer page: all checks passed");
} finally {
  await browser.close();
}

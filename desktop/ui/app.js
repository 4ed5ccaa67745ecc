// The wallet page. Every action goes to the program as one `wallet_action`
// request through the window's bridge (window.zuvHost); the page keeps no
// keys, computes no balances and shows only what the program answered.
// Everything that comes from the program, the node, a file name or the user
// is written with text APIs, never as markup.
"use strict";

const ATOMS_PER_COIN = 100000000n;
const MAX_ATOMS = 2100000000000000n;
const DEFAULT_NODE = "http://127.0.0.1:18880";
const LOCKED_TITLE = "Cüzdanınız, cihazınızda.";
const UNLOCKED_TITLE = "Finansal gizliliğiniz, sizin elinizde.";
const OUTSIDE = "Bu arayüzü Zuv Wallet yerel uygulaması içinde açın.";
const SESSION_CHANGED = "Cüzdan oturumu değişti.";
const PRIVATE_HELP = "Alıcı adresi ve tutar şifreli notlarla iletilir. Ücret açıktır.";
const PUBLIC_HELP = "Bu işlem gizli havuzun giriş/çıkış miktarını zincirde açıklar. Kullanım zamanlaması gizliliği etkileyebilir.";
const RECOVERY_MS = 60000;

// The session last applied: a SessionInfo reply, or a locked session the page
// made itself after a lock (keeping the node of the session before).
let session = { locked: true, node: null };
// The prepared send request awaiting confirmation, or null.
let pending = null;
let recoveryTimer = null;
// Raised on every applied session; a reply awaited across a change is dropped.
let epoch = 0;

const $ = (id) => document.getElementById(id);

// Atoms (a JSON number) to a coin text with exactly eight decimals.
function coin(value) {
  const amount = BigInt(value);
  const fraction = (amount % ATOMS_PER_COIN).toString().padStart(8, "0");
  return `${amount / ATOMS_PER_COIN}.${fraction}`;
}

// A coin text to whole atoms, exact: big integers, never floating point.
function atoms(text) {
  const match = /^(0|[1-9][0-9]{0,7})(?:\.([0-9]{1,8}))?$/.exec(String(text).trim());
  if (!match) throw new Error("Miktarı en fazla 8 ondalık basamakla girin.");
  const value = BigInt(match[1]) * ATOMS_PER_COIN + BigInt((match[2] || "").padEnd(8, "0"));
  if (value === 0n || value > MAX_ATOMS) throw new Error("Miktar 0 ile 21 milyon arasında olmalı.");
  return Number(value);
}

function message(text, error = false) {
  const line = $("message");
  line.textContent = text;
  line.classList.toggle("error", error);
  // The line sits at the top of the page, while work can start well below it
  // ("İmzala ve gönder" lies below the fold of the default window): a result
  // or a refusal written out of view would look like nothing happened.
  // (A pixel of slack: scrolling to a line leaves it a fraction of one off.)
  const box = line.getBoundingClientRect();
  if (text !== "" && (box.top < -1 || box.bottom > window.innerHeight + 1)) line.scrollIntoView({ block: "nearest" });
}

// Page errors read "Error: ..."; a refusal of the program is its plain text.
function failure(reason) {
  message(String(reason), true);
}

function shell() {
  const host = window.zuvHost;
  if (!host || typeof host.invoke !== "function") throw new Error(OUTSIDE);
  return host;
}

async function call(request) {
  const host = shell();
  const seen = epoch;
  const reply = await host.invoke("wallet_action", { request });
  if (epoch !== seen) throw new Error(SESSION_CHANGED);
  return reply;
}

// One piece of user work: every button but `lock` is disabled until it ends.
async function task(work) {
  const disabled = [...document.querySelectorAll("button")].filter((b) => b.id !== "lock" && !b.disabled);
  for (const button of disabled) button.disabled = true;
  message("İşlem hazırlanıyor…");
  try {
    await work();
  } catch (reason) {
    failure(reason);
  } finally {
    for (const button of disabled) button.disabled = false;
  }
}

function dropPending() {
  pending = null;
  $("preview").hidden = true;
}

function applySession(next) {
  epoch += 1;
  session = next;
  const locked = Boolean(next.locked);
  $("locked").hidden = !locked;
  $("unlocked").hidden = locked;
  $("lock").hidden = locked;
  $("title").textContent = locked ? LOCKED_TITLE : UNLOCKED_TITLE;
  $("node-url").value = next.node ? next.node : DEFAULT_NODE;
  if (!locked) {
    $("wallet-name").textContent = next.file;
    $("account").value = String(next.account);
    $("mining-address").value = next.transparent_address;
    page("overview");
    return;
  }
  clearRecovery();
  for (const id of ["private-balance", "public-balance", "locked-balance"]) $(id).textContent = "—";
  $("history-rows").replaceChildren();
  $("receive-address").value = "";
  $("payment-request").value = "";
  $("qr").removeAttribute("src");
  dropPending();
}

function lockedSession() {
  return { locked: true, node: session.node };
}

function page(name) {
  for (const section of document.querySelectorAll(".page")) section.hidden = section.id !== name;
  for (const button of document.querySelectorAll("nav button")) {
    button.classList.toggle("selected", button.dataset.page === name);
  }
  if (name === "receive" && !session.locked) receive(false);
}

async function listWallets() {
  const entries = await call({ action: "list" });
  const list = $("wallet-list");
  list.replaceChildren(new Option("Cüzdan seçin", ""), ...entries.map((entry) => new Option(entry.name, entry.path)));
  list.selectedIndex = 0;
}

// Not user work: nothing is disabled and no progress text is written.
async function receive(next) {
  try {
    const text = $("request-amount").value;
    const amount = text === "" ? null : atoms(text);
    const reply = await call({ action: "receive", next, amount_atoms: amount });
    $("receive-address").value = reply.address;
    $("payment-request").value = reply.request;
    $("qr").src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(reply.qr_svg);
  } catch (reason) {
    failure(reason);
  }
}

function clearRecovery() {
  clearTimeout(recoveryTimer);
  recoveryTimer = null;
  const words = $("recovery-words");
  words.textContent = "";
  words.hidden = true;
  $("recovery-password").value = "";
}

async function createWallet() {
  const password = $("new-password");
  const confirm = $("new-confirm");
  if (password.value !== confirm.value) throw new Error("Parolalar eşleşmiyor.");
  const request = { action: "create", name: $("new-name").value, password: password.value, words: null };
  password.value = "";
  confirm.value = "";
  const words = $("restore-words").value.trim();
  $("restore-words").value = "";
  if (words !== "") request.words = words;
  let reply;
  try {
    reply = await call(request);
  } finally {
    request.password = "";
    request.words = null;
  }
  applySession(reply);
  message("Cüzdan yerelde oluşturuldu. Ayarlardan şifreli yedeğinizi alın.");
  await listWallets();
}

async function chooseWallet() {
  // The window's open dialog takes one file, never a folder.
  const path = await shell().invoke("dialog_open", { filters: [{ name: "Zuv Wallet", extensions: ["wallet"] }] });
  if (typeof path === "string") $("wallet-path").value = path;
  message("Cüzdan dosyası seçildi.");
}

async function unlockWallet() {
  const field = $("unlock-password");
  const request = { action: "unlock", path: $("wallet-path").value, password: field.value };
  field.value = "";
  let reply;
  try {
    reply = await call(request);
  } finally {
    request.password = "";
  }
  applySession(reply);
  message("Cüzdan açıldı. Bakiye taraması anahtarları cihazınızda kullanır.");
}

// Not user work. The locked view follows the program's reply, and a failed
// lock shows nothing: the session on the page is still the one it was.
async function lockWallet() {
  try {
    await call({ action: "lock" });
  } catch {
    return;
  }
  applySession(lockedSession());
  message("Cüzdan kilitlendi.");
}

async function chooseAccount() {
  const reply = await call({ action: "account", index: Number($("account").value) });
  applySession(reply);
  message("Hesap seçildi. Bakiyeyi yeniden tarayın.");
}

async function configureNode() {
  const field = $("rpc-token");
  const request = { action: "configure", node: $("node-url").value, token: field.value };
  field.value = "";
  try {
    await call(request);
  } finally {
    request.token = "";
  }
  // A later lock of the page keeps the node that was configured.
  session.node = request.node;
  message("Node bağlantısı yalnız bu oturum için ayarlandı.");
}

async function refreshBalance() {
  const balance = await call({ action: "balance" });
  $("private-balance").textContent = coin(balance.shielded_atoms);
  $("public-balance").textContent = coin(balance.transparent_atoms);
  $("locked-balance").textContent = coin(balance.immature_reward_atoms);
  $("sync-state").textContent =
    `${balance.height}. blok · ${balance.unspent_notes} harcanabilir gizli not · Yerelde doğrulandı`;
  message("Bakiye ve zincir yerelde doğrulandı.");
}

function showModeHelp() {
  $("mode-help").textContent = $("mode").value === "private" ? PRIVATE_HELP : PUBLIC_HELP;
}

// Builds the send request and its preview; nothing goes to the program yet.
// A failure leaves an earlier prepared request and its preview in place.
function prepareSend() {
  const mode = $("mode");
  const request = {
    action: "send",
    mode: mode.value,
    recipient: $("recipient").value.trim(),
    amount_atoms: atoms($("amount").value),
    fee_atoms: Number($("fee").value),
  };
  if (!Number.isSafeInteger(request.fee_atoms) || request.fee_atoms < 1) throw new Error("Geçersiz ücret");
  pending = request;
  $("preview-text").textContent = [
    "İşlem: " + mode.selectedOptions[0].text,
    "Alıcı: " + request.recipient,
    "Miktar: " + coin(request.amount_atoms) + " ZUV test",
    "Ücret: " + request.fee_atoms + " atom",
    "",
    "Yalnız test coinleri. Onay öncesinde alıcı ve tutarı kontrol edin.",
  ].join("\n");
  $("preview").hidden = false;
  message("İşlemi inceleyip onaylayın.");
}

async function confirmSend() {
  if (!pending) throw new Error("Önce işlem hazırlayın.");
  const reply = await call(pending);
  dropPending();
  $("send-form").reset();
  showModeHelp();
  message("İşlem gönderildi: " + reply.id + ". Blok onayı bekleniyor.");
}

async function loadHistory() {
  const entries = await call({ action: "history" });
  const rows = [...entries].reverse().map((entry) => {
    const row = document.createElement("tr");
    const cells = [String(entry.id).slice(0, 16) + "…", coin(entry.received_atoms), coin(entry.spent_atoms),
      String(entry.confirmations)];
    for (const text of cells) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.append(cell);
    }
    return row;
  });
  $("history-rows").replaceChildren(...rows);
  message(entries.length + " onaylı işlem yerelde açıldı.");
}

async function backupWallet() {
  const destination = await shell().invoke("dialog_save", {
    default_name: "zuv-backup.wallet",
    filters: [{ name: "Encrypted Zuv Wallet", extensions: ["wallet"] }],
  });
  if (destination === null || destination === undefined) return;
  await call({ action: "backup", destination });
  message("Şifreli yedek kaydedildi. Parolanızı ayrı ve güvenli saklayın.");
}

async function showRecovery() {
  const field = $("recovery-password");
  const request = { action: "recovery", password: field.value };
  field.value = "";
  let reply;
  try {
    reply = await call(request);
  } finally {
    request.password = "";
  }
  const words = $("recovery-words");
  words.textContent = reply.words;
  reply.words = "";
  words.hidden = false;
  // Words shown again start their full minute again.
  clearTimeout(recoveryTimer);
  recoveryTimer = setTimeout(clearRecovery, RECOVERY_MS);
  message("Kurtarma kelimeleri yalnız bu cihazda gösteriliyor.");
}

function onSubmit(id, work) {
  $(id).addEventListener("submit", (event) => {
    event.preventDefault();
    work();
  });
}

function onClick(id, work) {
  $(id).addEventListener("click", work);
}

function bind() {
  for (const button of document.querySelectorAll("nav button")) {
    button.addEventListener("click", () => page(button.dataset.page));
  }
  onSubmit("create-form", () => task(createWallet));
  onSubmit("unlock-form", () => task(unlockWallet));
  onSubmit("send-form", () => {
    try {
      prepareSend();
    } catch (reason) {
      failure(reason);
    }
  });
  onSubmit("connection-form", () => task(configureNode));
  onSubmit("recovery-form", () => task(showRecovery));
  $("wallet-list").addEventListener("change", () => {
    $("wallet-path").value = $("wallet-list").value;
  });
  $("mode").addEventListener("change", () => {
    showModeHelp();
    dropPending();
  });
  onClick("choose-wallet", () => task(chooseWallet));
  onClick("lock", lockWallet);
  onClick("change-account", () => task(chooseAccount));
  onClick("refresh", () => task(refreshBalance));
  onClick("new-address", () => receive(true));
  onClick("make-request", () => receive(false));
  onClick("confirm-send", () => task(confirmSend));
  onClick("cancel-send", dropPending);
  onClick("load-history", () => task(loadHistory));
  onClick("backup", () => task(backupWallet));
  window.addEventListener("blur", clearRecovery);
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) clearRecovery();
  });
}

async function start() {
  try {
    applySession(await call({ action: "session" }));
    await listWallets();
    shell().listen("wallet-locked", () => {
      applySession(lockedSession());
      message("Hareketsizlik nedeniyle cüzdan kilitlendi.");
    });
  } catch (reason) {
    failure(reason);
  }
}

bind();
start();

/*
 * Builds the explorer's HTML document from three fixed texts: a style sheet, a body and a script.
 * The document's Content-Security-Policy is made from the SHA-256 of the exact style and script
 * bytes that are then placed inline, so the browser accepts those two inline blocks, and the
 * script's requests may go only to the page's own origin. The script asks for /status and /blocks
 * every three seconds and fills the metric cards and the block table through textContent. The
 * document is built on the first call to explorer_page_html, kept, and the same string is returned
 * after that.
 */
#include "node/explorer_page.hpp"

#include <sodium.h>

#include <array>
#include <string>

namespace zuv::node {

namespace {

// The policy hash covers these bytes exactly, including the newlines just inside the raw-string
// delimiters. An edit here stays valid because build_page hashes and inlines this same constant.
constexpr std::string_view kStyle = R"css(
:root{color-scheme:dark}
*{box-sizing:border-box}
body{background:#0a1012;color:#edf3ef;margin:0;font:16px/1.6 system-ui,sans-serif}
main{max-width:1160px;margin:0 auto;padding:28px}
header{display:flex;justify-content:space-between;align-items:center}
.logo{font-size:30px;font-weight:700}
.tag{color:#a8e7b2;letter-spacing:2px;font-size:12px}
h1{font-size:clamp(40px,7vw,80px);line-height:1.1;font-weight:500;letter-spacing:-3px}
.notice{padding:18px;border-left:3px solid #d6b47b;background:#211e17;color:#e9cfaa}
.grid{display:grid;grid-template-columns:repeat(4,1fr);gap:16px;margin:30px 0}
.card{background:#111d19;border:1px solid #293833;padding:22px;border-radius:12px}
.card small,p{color:#9eafaa}
.value{font-size:28px;color:#a8e7b2;overflow-wrap:anywhere;word-break:break-all}
.scroll{overflow-x:auto}
table{width:100%;border-collapse:collapse;font-size:14px;text-align:left}
td,th{padding:14px 8px;border-bottom:1px solid #293833}
th{font-weight:400;color:#9eafaa}
footer{padding:30px 0;color:#9eafaa}
a{color:#a8e7b2}
@media (max-width:700px){main{padding:18px}.grid{grid-template-columns:repeat(2,1fr)}.value{font-size:22px}h1{letter-spacing:-2px}}
)css";

// Every node text is placed with textContent, never parsed as markup.
constexpr std::string_view kScript = R"js(
"use strict";
const COIN = 100000000n;
function coins(atoms) {
  if (typeof atoms !== "number" && typeof atoms !== "string") throw new Error("amount");
  const a = BigInt(atoms);
  return (a / COIN).toString() + "." + (a % COIN).toString().padStart(8, "0");
}
function need(object, key) {
  const v = object[key];
  if (v === undefined || v === null || typeof v === "object") throw new Error("missing " + key);
  return v;
}
function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = String(text);
  return e;
}
async function getJson(path) {
  const reply = await fetch(path);
  if (!reply.ok) throw new Error(path + " " + reply.status);
  return reply.json();
}
function card(label, value) {
  const c = el("div", "card");
  c.append(el("small", "", label), el("div", "value", value));
  return c;
}
async function refresh() {
  const health = document.getElementById("health");
  try {
    const [status, blocks] = await Promise.all([getJson("/status"), getJson("/blocks")]);
    if (status === null || typeof status !== "object") throw new Error("status");
    const cards = [
      card("Blok yüksekliği", need(status, "height")),
      card("Üretilen coin", coins(need(status, "issued_atoms"))),
      card("Gizli havuz toplamı", coins(need(status, "shielded_pool_atoms"))),
      card("Maksimum arz", "21.000.000"),
      card("Not commitment sayısı", need(status, "note_commitments")),
      card("Harcanan nullifier", need(status, "spent_nullifiers")),
      card("Doğrulanan eşler", need(status, "connected_peers")),
      card("Ağ zorluğu", need(status, "difficulty")),
    ];
    document.getElementById("metrics").replaceChildren(...cards);
    if (!Array.isArray(blocks)) throw new Error("blocks");
    const rows = blocks.map((b) => {
      const row = el("tr");
      const id = String(need(b, "id"));
      const idCell = el("td", "", id.slice(0, 20) + "…");
      idCell.title = id;
      const time = new Date(Number(need(b, "timestamp")) * 1000).toLocaleString("tr-TR");
      row.append(el("td", "", need(b, "height")), idCell, el("td", "", time),
                 el("td", "", need(b, "transactions")), el("td", "", coins(need(b, "reward_atoms"))));
      return row;
    });
    document.getElementById("blocks").replaceChildren(...rows);
    health.textContent = "● " + String(need(status, "network")) + " · " +
        new Date().toLocaleTimeString("tr-TR") + " güncellendi";
  } catch (e) {
    health.textContent = "Node bağlantısı alınamadı; SSH tünelini kontrol edin.";
  }
}
refresh();
setInterval(refresh, 3000);
)js";

// The script fills the empty elements with the ids metrics, blocks and health. If one of these ids
// is renamed here without the same change in kScript, its getElementById returns null.
constexpr std::string_view kBodyStart = R"html(<main>
<header><span class="logo">zuv.</span><span class="tag">SHIELDED DEVNET / v2</span></header>
<h1>Gizli transfer.<br>Doğrulanabilir kurallar.</h1>
<p class="notice">Deneysel test ağı. Orchard/Halo2 ile gizli harcama kanıtları doğrulanır. Havuz giriş/çıkış tutarları ve madencilik ödülleri açıktır. Küçük anonimlik kümesi ve ağ metadata'sı gizliliği sınırlar. Bağımsız denetim yapılmadı; gerçek fon kullanmayın.</p>
<p id="health" role="status">Ağa bağlanılıyor…</p>
<div class="grid" id="metrics"></div>
<h2>Son bloklar</h2>
<div class="scroll"><table>
<thead><tr><th>Yükseklik</th><th>Blok kimliği</th><th>Zaman</th><th>İşlem</th><th>Ödül</th></tr></thead>
<tbody id="blocks"></tbody>
</table></div>
<h2>Gizlilik nasıl korunuyor?</h2>
<p>Node; not üyeliğini, harcama yetkisini, değer dengesini ve nullifier benzersizliğini doğrular. Gizli transferin alıcı adresi ve tutarı explorer'a gönderilmez. Cüzdan, şifreli notları ve bakiyesini kendi cihazında tarar. Explorer özel anahtar, seed veya görüntüleme anahtarı istemez.</p>
<footer>Zuv bağımsız bir blockchain uygulamasıdır. Orchard bir kriptografi kütüphanesidir; başka bir ana ağ ile bağlantısı veya ona bağımlılığı yoktur. Bu sürüm halka açık mainnet değildir.</footer>
</main>
)html";

// The content-rule source for one inline element: 'sha256-<base64 digest>'.
std::string hash_source(std::string_view text) {
  // crypto_hash_sha256_BYTES is 32, so the digest holds 32 bytes of the text's raw bytes.
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The encoded length counts the terminating NUL. For 32 bytes that is 44 characters with padding
  // plus one, or 45, so b64.data() can be read as a C string below.
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> b64{};
  sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  // The result is 'sha256-' followed by 44 standard base64 characters and a closing quote. CSP
  // hash sources use this form, with +, / and = padding.
  return "'sha256-" + std::string(b64.data()) + "'";
}

std::string build_page() {
  std::string page;
  page += "<!doctype html>\n<html lang=\"tr\">\n<head>\n<meta charset=\"utf-8\">\n";
  // default-src 'none' refuses every kind of load that is not named. connect-src 'self' is what
  // lets fetch reach /status and /blocks on the same origin.
  page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; connect-src 'self'; style-src ";
  page += hash_source(kStyle);
  page += "; script-src ";
  page += hash_source(kScript);
  page += "; base-uri 'none'; form-action 'none'\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  page += "<meta name=\"robots\" content=\"noindex,nofollow\">\n";
  page += "<title>Zuv — Shielded Devnet</title>\n<style>";
  // The style goes in with no whitespace added on either side, so the element's content equals
  // kStyle byte for byte. An added newline would change the content, the hash would no longer
  // match, and the browser would ignore the styles.
  page += kStyle;
  page += "</style>\n</head>\n<body>\n";
  page += kBodyStart;
  page += "<script>";
  // The same byte-exact rule applies here. A script whose content differs from kScript fails its
  // hash, so it never runs and the page stays at "Ağa bağlanılıyor…".
  page += kScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace

// These return the same constants that were hashed and inlined. A caller can hash them and compare
// the result with the policy in the document.
std::string_view explorer_page_style() { return kStyle; }
std::string_view explorer_page_script() { return kScript; }

std::string_view explorer_page_html() {
  // The function-local static is built once, and C++11 makes its first initialization thread-safe.
  // The returned view points into storage that lasts until the program exits.
  static const std::string page = build_page();
  return page;
}

}  // namespace zuv::node

#include "core/json_writer.hpp"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuv {

namespace {

// Opens a member: separator (none before the first), key, colon.
void key(std::string& out, bool first, std::string_view name) {
  if (!first) out.push_back(',');
  write_json_string(out, name);
  out.push_back(':');
}

void string_member(std::string& out, bool first, std::string_view name, std::string_view value) {
  key(out, first, name);
  write_json_string(out, value);
}

void u64_member(std::string& out, bool first, std::string_view name, std::uint64_t value) {
  key(out, first, name);
  write_json_u64(out, value);
}

}  // namespace

namespace {

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// True when some byte of the word is below 0x20, a double quote or a backslash.
// (x - 0x01..01) & ~x & 0x80..80 is non-zero exactly when some byte of x is zero;
// with 0x20..20 in place of 0x01..01 it is non-zero exactly when some byte is below 0x20.
bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

#if defined(__SSE2__)
// Lanes of 16 bytes that are at most 0x1f (unsigned), a quote or a backslash.
__m128i escape_lanes(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x);
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  return _mm_or_si128(control, _mm_or_si128(quote, backslash));
}

bool block16_needs_escape(const char* p) { return _mm_movemask_epi8(escape_lanes(p)) != 0; }

bool block64_needs_escape(const char* p) {
  const __m128i any = _mm_or_si128(_mm_or_si128(escape_lanes(p), escape_lanes(p + 16)),
                                   _mm_or_si128(escape_lanes(p + 32), escape_lanes(p + 48)));
  return _mm_movemask_epi8(any) != 0;
}
#endif

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // Long hex texts (proofs, ciphertexts) never need an escape: skip clean blocks whole.
#if defined(__SSE2__)
    while (i + 64 <= text.size() && !block64_needs_escape(text.data() + i)) i += 64;
    while (i + 16 <= text.size() && !block16_needs_escape(text.data() + i)) i += 16;
#endif
    while (i + 8 <= text.size() && !word_needs_escape(load_word(text.data() + i))) i += 8;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0a: out.append("\\n"); break;
      case 0x0c: out.append("\\f"); break;
      case 0x0d: out.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0f]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_json_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_json_i64(std::string& out, std::int64_t value) {
  if (value >= 0) {
    write_json_u64(out, static_cast<std::uint64_t>(value));
    return;
  }
  // Magnitude in unsigned arithmetic, so the most negative value does not overflow.
  out.push_back('-');
  write_json_u64(out, 0 - static_cast<std::uint64_t>(value));
}

void write_action_effects_json(std::string& out, const ActionEffects& a) {
  out.push_back('{');
  string_member(out, true, "nullifier", a.nullifier);
  string_member(out, false, "rk", a.rk);
  string_member(out, false, "commitment", a.commitment);
  string_member(out, false, "epk", a.epk);
  string_member(out, false, "ciphertext", a.ciphertext);
  string_member(out, false, "outgoing_ciphertext", a.outgoing_ciphertext);
  string_member(out, false, "value_commitment", a.value_commitment);
  out.push_back('}');
}

void write_bundle_effects_json(std::string& out, const BundleEffects& e) {
  out.push_back('{');
  string_member(out, true, "anchor", e.anchor);
  key(out, false, "value_balance");
  write_json_i64(out, e.value_balance);
  key(out, false, "actions");
  out.push_back('[');
  for (std::size_t i = 0; i < e.actions.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_action_effects_json(out, e.actions[i]);
  }
  out.append("]}");
}

void write_wire_bundle_json(std::string& out, const WireBundle& b) {
  out.push_back('{');
  key(out, true, "effects");
  write_bundle_effects_json(out, b.effects);
  string_member(out, false, "proof", b.proof);
  string_member(out, false, "binding_signature", b.binding_signature);
  key(out, false, "spend_signatures");
  out.push_back('[');
  for (std::size_t i = 0; i < b.spend_signatures.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_json_string(out, b.spend_signatures[i]);
  }
  out.append("]}");
}

void write_operation_json(std::string& out, const Operation& op) {
  out.push_back('{');
  string_member(out, true, "type", op.type());
  if (const auto* s = op.shield()) {
    string_member(out, false, "public_key", s->public_key);
    u64_member(out, false, "nonce", s->nonce);
    u64_member(out, false, "amount", s->amount);
  } else if (const auto* u = op.unshield()) {
    string_member(out, false, "recipient", u->recipient);
    u64_member(out, false, "amount", u->amount);
  }
  out.push_back('}');
}

void write_transaction_json(std::string& out, const Transaction& t) {
  out.push_back('{');
  string_member(out, true, "network", t.network);
  key(out, false, "operation");
  write_operation_json(out, t.operation);
  u64_member(out, false, "fee", t.fee);
  string_member(out, false, "salt", t.salt);
  key(out, false, "bundle");
  write_wire_bundle_json(out, t.bundle);
  string_member(out, false, "transparent_signature", t.transparent_signature);
  out.push_back('}');
}

void write_block_json(std::string& out, const Block& b) {
  out.push_back('{');
  string_member(out, true, "network", b.network);
  u64_member(out, false, "version", b.version);
  u64_member(out, false, "height", b.height);
  string_member(out, false, "parent", b.parent);
  u64_member(out, false, "timestamp", b.timestamp);
  u64_member(out, false, "difficulty", b.difficulty);
  u64_member(out, false, "nonce", b.nonce);
  string_member(out, false, "miner", b.miner);
  u64_member(out, false, "reward", b.reward);
  key(out, false, "transactions");
  out.push_back('[');
  for (std::size_t i = 0; i < b.transactions.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_transaction_json(out, b.transactions[i]);
  }
  out.append("]}");
}

void write_block_slice_json(std::string& out, std::span<const Block> blocks) {
  out.push_back('[');
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_block_json(out, blocks[i]);
  }
  out.push_back(']');
}

void write_block_list_json(std::string& out, const std::vector<Block>& blocks) {
  write_block_slice_json(out, std::span<const Block>(blocks));
}

namespace {

std::size_t digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

std::size_t signed_digits(std::int64_t v) {
  return v >= 0 ? digits(static_cast<std::uint64_t>(v)) : 1 + digits(0 - static_cast<std::uint64_t>(v));
}

// Key with quotes and colon, plus a separator (one comma too many per object,
// paid back by the braces' count below).
constexpr std::size_t member(std::string_view key) { return key.size() + 4; }
constexpr std::size_t text(std::string_view value) { return value.size() + 2; }

std::size_t operation_size(const Operation& op) {
  std::size_t n = 1 + member("type") + text(op.type());
  if (const auto* s = op.shield()) {
    n += member("public_key") + text(s->public_key) + member("nonce") + digits(s->nonce) + member("amount") +
         digits(s->amount);
  } else if (const auto* u = op.unshield()) {
    n += member("recipient") + text(u->recipient) + member("amount") + digits(u->amount);
  }
  return n;
}

std::size_t effects_size(const BundleEffects& e) {
  std::size_t n = 1 + member("anchor") + text(e.anchor) + member("value_balance") + signed_digits(e.value_balance) +
                  member("actions") + 1 + (e.actions.empty() ? 1 : 0);
  for (const auto& a : e.actions) {
    n += 2 + member("nullifier") + text(a.nullifier) + member("rk") + text(a.rk) + member("commitment") +
         text(a.commitment) + member("epk") + text(a.epk) + member("ciphertext") + text(a.ciphertext) +
         member("outgoing_ciphertext") + text(a.outgoing_ciphertext) + member("value_commitment") +
         text(a.value_commitment);
  }
  return n;
}

std::size_t transaction_size(const Transaction& t) {
  std::size_t n = 1 + member("network") + text(t.network) + member("operation") + operation_size(t.operation) +
                  member("fee") + digits(t.fee) + member("salt") + text(t.salt) + member("bundle") + 1 +
                  member("effects") + effects_size(t.bundle.effects) + member("proof") + text(t.bundle.proof) +
                  member("binding_signature") + text(t.bundle.binding_signature) + member("spend_signatures") + 1 +
                  (t.bundle.spend_signatures.empty() ? 1 : 0) + member("transparent_signature") +
                  text(t.transparent_signature);
  for (const auto& s : t.bundle.spend_signatures) n += text(s) + 1;
  return n;
}

}  // namespace

std::size_t block_json_size_hint(const Block& b) {
  std::size_t n = 1 + member("network") + text(b.network) + member("version") + digits(b.version) + member("height") +
                  digits(b.height) + member("parent") + text(b.parent) + member("timestamp") + digits(b.timestamp) +
                  member("difficulty") + digits(b.difficulty) + member("nonce") + digits(b.nonce) + member("miner") +
                  text(b.miner) + member("reward") + digits(b.reward) + member("transactions") + 1 +
                  (b.transactions.empty() ? 1 : 0);
  for (const auto& t : b.transactions) n += transaction_size(t) + 1;
  return n;
}

std::string block_json(const Block& block) {
  std::string out;
  out.reserve(block_json_size_hint(block));
  write_block_json(out, block);
  return out;
}

std::string transaction_json(const Transaction& transaction) {
  std::string out;
  out.reserve(128);
  write_transaction_json(out, transaction);
  return out;
}

PrettyObject begin_pretty_object(std::string& out, std::string_view unit, std::size_t enclosing_depth) {
  out.push_back('{');
  return PrettyObject{unit, enclosing_depth + 1, false};
}

namespace {

void pretty_key(std::string& out, PrettyObject& object, std::string_view name) {
  if (object.has_members) out.push_back(',');
  out.push_back('\n');
  for (std::size_t i = 0; i < object.depth; ++i) out.append(object.unit);
  write_json_string(out, name);
  out.append(": ");
  object.has_members = true;
}

}  // namespace

void write_pretty_u32_field(std::string& out, PrettyObject& object, std::string_view name, std::uint32_t value) {
  pretty_key(out, object, name);
  write_json_u64(out, value);
}

void write_pretty_string_field(std::string& out, PrettyObject& object, std::string_view name, std::string_view value) {
  pretty_key(out, object, name);
  write_json_string(out, value);
}

void end_pretty_object(std::string& out, const PrettyObject& object) {
  if (object.has_members) {
    out.push_back('\n');
    for (std::size_t i = 0; i + 1 < object.depth; ++i) out.append(object.unit);
  }
  out.push_back('}');
}

}  // namespace zuv

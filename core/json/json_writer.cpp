/*
 * Writes the compact JSON of chain records through one set of overloaded `write_value` functions,
 * which recurse through each record's field list, so nested records, lists, integers, strings and
 * operations all print the same way. `write_json_string` appends each stretch of bytes that needs
 * no escape in a single append, and skips stretches known to be clean a block or a word at a time.
 * A parallel `value_size` recursion predicts the unescaped length so that `block_json` reserves
 * its buffer once. A relaxed atomic counts the block texts written. The pretty writer passes one
 * `PrettyObject` through the begin, member and end calls, in that order.
 */
#include "core/json/json_writer.hpp"

#include <atomic>
#include <charconv>
#include <type_traits>
#include <cstring>
#include <variant>

#include "core/records/record_fields.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuv {

namespace {

// Opens a member: separator (none before the first), key, colon.
void key(std::string& out, bool first, std::string_view name) {
  // `first` comes from the caller, so one object's members can be split over several calls, as
  // `write_operation_json` does after its "type" member.
  if (!first) out.push_back(',');
  write_json_string(out, name);
  out.push_back(':');
}

// One value of a record field, by its type; records nest through their own
// field lists (core/records/record_fields.hpp).
void write_value(std::string& out, const std::string& text);
void write_value(std::string& out, std::uint64_t value);
void write_value(std::string& out, std::uint32_t value);
void write_value(std::string& out, std::int64_t value);
void write_value(std::string& out, const Operation& operation);
template <FieldRecord Record>
void write_value(std::string& out, const Record& record);
template <class T>
void write_value(std::string& out, const std::vector<T>& list);

// The record's members; `first` is true when nothing was written before them.
template <FieldRecord Record>
void write_members(std::string& out, const Record& record, bool first) {
  // `first` is captured by reference and cleared after the first key, so every later member gets
  // its comma.
  for_each_field<Record>([&](const auto& f) {
    key(out, first, f.key);
    first = false;
    // The overload is chosen by the member's type: a nested record recurses, a vector loops and an
    // `Operation` goes to `write_operation_json`.
    write_value(out, record.*f.member);
  });
}

void write_value(std::string& out, const std::string& text) { write_json_string(out, text); }
void write_value(std::string& out, std::uint64_t value) { write_json_u64(out, value); }
void write_value(std::string& out, std::uint32_t value) { write_json_u64(out, value); }
void write_value(std::string& out, std::int64_t value) { write_json_i64(out, value); }
void write_value(std::string& out, const Operation& operation) { write_operation_json(out, operation); }

template <FieldRecord Record>
void write_value(std::string& out, const Record& record) {
  // The braces wrap the members, so a record with no fields prints as "{}".
  out.push_back('{');
  write_members(out, record, true);
  out.push_back('}');
}

template <class T>
void write_value(std::string& out, const std::vector<T>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A comma goes before every element but the first, so an empty list prints as "[]" and [a, b]
    // as "[a,b]".
    if (i != 0) out.push_back(',');
    write_value(out, list[i]);
  }
  out.push_back(']');
}

}  // namespace

namespace {

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  // `memcpy` reads eight bytes at any alignment. Byte order does not matter here because the test
  // looks at each byte on its own.
  std::memcpy(&w, p, sizeof w);
  return w;
}

// True when some byte of the word is below 0x20, a double quote or a backslash.
// (x - 0x01..01) & ~x & 0x80..80 is non-zero exactly when some byte of x is zero;
// with 0x20..20 in place of 0x01..01 it is non-zero exactly when some byte is below 0x20.
bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  // XOR with a word made of one repeated byte turns every copy of that byte into zero; the zero
  // test then finds it.
  auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  // The word loop only stops on a word that holds such a byte; the per-byte test below then finds
  // which byte it is.
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

#if defined(__SSE2__)
// Lanes of 16 bytes that are at most 0x1f (unsigned), a quote or a backslash.
__m128i escape_lanes(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // SSE2 has no unsigned byte compare, so x <= 0x1f is tested as min(x, 0x1f) == x. For example,
  // 0x0a stays 0x0a and matches, while 0x41 becomes 0x1f and does not.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x);
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  return _mm_or_si128(control, _mm_or_si128(quote, backslash));
}

bool block16_needs_escape(const char* p) { return _mm_movemask_epi8(escape_lanes(p)) != 0; }

bool block64_needs_escape(const char* p) {
  // The four results are ORed into one vector, so a single movemask tests all 64 bytes.
  const __m128i any = _mm_or_si128(_mm_or_si128(escape_lanes(p), escape_lanes(p + 16)),
                                   _mm_or_si128(escape_lanes(p + 32), escape_lanes(p + 48)));
  return _mm_movemask_epi8(any) != 0;
}
#endif

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  // `run` marks where the pending unescaped bytes begin; they are appended only when an escape or
  // the end of the text is reached.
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
    // The skips may have carried `i` to the end of the text; the tail is then written at 254.
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    // For a clean byte the loop just moves on, and the block skips start again from the next byte.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending run goes out before the escape, and the run restarts after the escaped byte.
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
  // Text with no escapes is copied here in a single append.
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_json_u64(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 bytes always hold the result.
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
  // For example, the lowest int64 gives "-" followed by 9223372036854775808, which is computed as
  // 0 minus 2^63 in unsigned arithmetic.
  write_json_u64(out, 0 - static_cast<std::uint64_t>(value));
}

void write_action_effects_json(std::string& out, const ActionEffects& action) { write_value(out, action); }
void write_bundle_effects_json(std::string& out, const BundleEffects& effects) { write_value(out, effects); }
void write_wire_bundle_json(std::string& out, const WireBundle& bundle) { write_value(out, bundle); }
void write_transaction_json(std::string& out, const Transaction& transaction) { write_value(out, transaction); }

namespace {
// Relaxed order is enough: this is a plain count that orders no other data.
std::atomic<std::uint64_t> block_writes{0};
void count_block_write() { block_writes.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

std::uint64_t block_json_writes() { return block_writes.load(std::memory_order_relaxed); }

void write_block_json(std::string& out, const Block& block) {
  count_block_write();
  write_value(out, block);
}

void write_block_json(std::string& out, const Block& block, std::vector<JsonSpan>* transactions) {
  // The path without spans counts the block itself, so the block is still counted only once.
  if (transactions == nullptr) return write_block_json(out, block);
  count_block_write();
  // The block's members as write_value writes them, with the transactions'
  // list written element by element so that each one's place is known.
  out.push_back('{');
  bool first = true;
  for_each_field<Block>([&](const auto& f) {
    key(out, first, f.key);
    first = false;
    const auto& value = block.*f.member;
    // Only the transactions list, chosen by its type, is written element by element; every other
    // field takes the usual writer, so the text matches `write_block_json` byte for byte.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::vector<Transaction>>) {
      out.push_back('[');
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i != 0) out.push_back(',');
        // `begin` is taken after the comma, so each span covers only the transaction's own object.
        const std::size_t begin = out.size();
        write_value(out, value[i]);
        transactions->push_back(JsonSpan{begin, out.size() - begin});
      }
      out.push_back(']');
    } else {
      write_value(out, value);
    }
  });
  out.push_back('}');
}

void write_operation_json(std::string& out, const Operation& operation) {
  out.push_back('{');
  key(out, true, "type");
  write_json_string(out, operation.type());
  // The variant's members follow "type" and so start with a comma; a variant with no fields prints
  // just {"type":"…"}.
  std::visit([&](const auto& variant) { write_members(out, variant, false); }, operation.value);
  out.push_back('}');
}

void write_block_slice_json(std::string& out, std::span<const Block> blocks) {
  out.push_back('[');
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i != 0) out.push_back(',');
    // Each block in the list is counted once.
    count_block_write();
    write_value(out, blocks[i]);
  }
  out.push_back(']');
}

void write_block_list_json(std::string& out, const std::vector<Block>& blocks) {
  write_block_slice_json(out, std::span<const Block>(blocks));
}

namespace {

std::size_t digits(std::uint64_t v) {
  // Zero has one digit, so the count starts at 1.
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Compact lengths when no text needs an escape, by the same field lists.
std::size_t value_size(const std::string& text);
std::size_t value_size(std::uint64_t value);
std::size_t value_size(std::uint32_t value);
std::size_t value_size(std::int64_t value);
std::size_t value_size(const Operation& operation);
template <FieldRecord Record>
std::size_t value_size(const Record& record);
template <class T>
std::size_t value_size(const std::vector<T>& list);

// Every member with its key, quotes, colon and one separator.
template <FieldRecord Record>
std::size_t members_size(const Record& record) {
  std::size_t n = 0;
  // The 4 covers the key's two quotes, the colon and one separator. For example, key "id" with
  // value 7 gives 2 + 4 + 1 = 7 bytes, as in ,"id":7.
  for_each_field<Record>([&](const auto& f) { n += f.key.size() + 4 + value_size(record.*f.member); });
  return n;
}

// Only the two quotes are added; escapes are not counted, which is why the size is only a hint.
std::size_t value_size(const std::string& text) { return text.size() + 2; }
std::size_t value_size(std::uint64_t value) { return digits(value); }
std::size_t value_size(std::uint32_t value) { return digits(value); }
std::size_t value_size(std::int64_t value) {
  // A negative value adds one byte for the sign.
  return value >= 0 ? digits(static_cast<std::uint64_t>(value)) : 1 + digits(0 - static_cast<std::uint64_t>(value));
}
// The separators counted with the members are one too many; the braces are two.
std::size_t value_size(const Operation& operation) {
  const std::size_t type = std::string_view("type").size() + 4 + operation.type().size() + 2;
  return 1 + type + std::visit([](const auto& variant) { return members_size(variant); }, operation.value);
}
template <FieldRecord Record>
std::size_t value_size(const Record& record) {
  // N members count N separators but only N − 1 are written; the two braces make up the
  // difference, hence 1.
  return 1 + members_size(record);
}
template <class T>
std::size_t value_size(const std::vector<T>& list) {
  // Each element counts one separator, and the brackets add one more than the separators written.
  // For example, [1,2] gives 1 + 2 + 2 = 5; an empty list is just "[]".
  std::size_t n = list.empty() ? 2 : 1;
  for (const auto& element : list) n += value_size(element) + 1;
  return n;
}

}  // namespace

std::size_t block_json_size_hint(const Block& block) { return value_size(block); }

std::string block_json(const Block& block) {
  std::string out;
  // If some text needs escapes, the string grows past this reservation on its own.
  out.reserve(block_json_size_hint(block));
  write_block_json(out, block);
  return out;
}

std::string transaction_json(const Transaction& transaction) {
  std::string out;
  // 128 is a fixed first guess; larger transactions simply grow the buffer.
  out.reserve(128);
  write_transaction_json(out, transaction);
  return out;
}

PrettyObject begin_pretty_object(std::string& out, std::string_view unit, std::size_t enclosing_depth) {
  out.push_back('{');
  // `has_members` starts false, so an object with no members closes straight away as "{}".
  return PrettyObject{unit, enclosing_depth + 1, false};
}

namespace {

void pretty_key(std::string& out, PrettyObject& object, std::string_view name) {
  // The comma goes before the line feed, and the indent is `depth` units; for example, member "a"
  // of a top-level object gives "{\n  \"a\": …".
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

namespace {

void write_pretty_field(std::string& out, PrettyObject& object, std::string_view name, std::uint32_t value) {
  write_pretty_u32_field(out, object, name, value);
}
void write_pretty_field(std::string& out, PrettyObject& object, std::string_view name, const std::string& value) {
  write_pretty_string_field(out, object, name, value);
}

}  // namespace

void write_vault_pretty_json(std::string& out, const Vault& vault) {
  PrettyObject object = begin_pretty_object(out, "  ");
  // The member's type picks the `write_pretty_field` overload, so number fields and string fields
  // each get their own writer.
  for_each_field<Vault>([&](const auto& f) { write_pretty_field(out, object, f.key, vault.*f.member); });
  end_pretty_object(out, object);
}

void end_pretty_object(std::string& out, const PrettyObject& object) {
  if (object.has_members) {
    out.push_back('\n');
    // The indent is depth − 1 units, so "}" lines up with the enclosing level; a top-level object
    // closes with "\n}".
    for (std::size_t i = 0; i + 1 < object.depth; ++i) out.append(object.unit);
  }
  out.push_back('}');
}

}  // namespace zuv

#include "core/json/record_reader.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json/json_value.hpp"
#include "core/records/record_fields.hpp"

namespace zuv {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
// `skip_white_space` returns this when no bytes remain.
constexpr int kEnd = JsonTextReader::end_of_document;
// The refusals of a record's rules (a key missing, unknown or repeated, a
// value of the wrong type or length, an unknown variant), as opposed to
// faults of the JSON text.
constexpr JsonErrorKind kRecordRule = JsonErrorKind::record_rule;

// The path of the value being read, one link per level on the stack; turned
// into a ValuePath only when a failure is recorded.
struct PathLink {
  // Links live on the readers' stack frames, so a chain is valid only while the value is being
  // read; `fail` copies it into a `ValuePath`.
  const PathLink* parent;
  PathStep::Kind kind;
  // The view must outlive the link. Record reading points it at the field list's own key, and
  // buffered reading points it at the member's owned copy.
  std::string_view key;
  std::size_t index;
};

PathLink key_link(const PathLink* parent, std::string_view key) { return {parent, PathStep::Kind::key, key, 0}; }
PathLink index_link(const PathLink* parent, std::size_t i) { return {parent, PathStep::Kind::index, {}, i}; }
PathLink unknown_link(const PathLink* parent) { return {parent, PathStep::Kind::unknown, {}, 0}; }

// An operation's variant is judged only after its whole value was read, so
// those refusals have no position of their own; the transaction around it
// places them (line 0 marks one not placed yet).
constexpr std::uint64_t kUnplacedLine = 0;

JsonReadError unplaced_error(std::string message) {
  JsonReadError e;
  e.kind = kRecordRule;  // every refusal of pass two is one
  e.message = std::move(message);
  e.line = kUnplacedLine;
  return e;
}

// One reading: the text reader and, for request bodies, the slot that keeps
// the path of the first failure.
class Reading {
 public:
  // `slot` may be null, and then `fail` builds no path.
  Reading(JsonTextReader& reader, ValuePath* slot) : r(reader), slot_(slot) {}

  JsonTextReader& r;

  // Records where a failure happened (the first one only) and hands it on.
  std::unexpected<JsonReadError> fail(JsonReadError error, const PathLink* at) {
    // Later failures passed through the same `Reading` leave the stored path alone, so it names
    // the place where the first error arose.
    if (slot_ != nullptr && !written_) {
      written_ = true;
      ValuePath path;
      // The walk runs from the innermost link to the root, and the reversal puts the root first.
      // For example, links "transactions", index 2 and key "fee" become the path shown as
      // transactions[2].fee.
      for (const PathLink* link = at; link != nullptr; link = link->parent) {
        PathStep step;
        step.kind = link->kind;
        step.key = std::string(link->key);
        step.index = link->index;
        path.push_back(std::move(step));
      }
      std::reverse(path.begin(), path.end());
      *slot_ = std::move(path);
    }
    return std::unexpected(std::move(error));
  }

 private:
  ValuePath* slot_;
  bool written_ = false;
};

template <class T>
std::unexpected<JsonReadError> pass_on(JsonResult<T>& failed) {
  // Moves the error out of the failed result, leaving that result emptied.
  return std::unexpected(std::move(failed.error()));
}

}  // namespace

std::string field_message(std::string_view head, std::string_view key) {
  std::string m(head);
  m += " `";
  m += key;
  m += "`";
  return m;
}

namespace {

// "unknown field `k`, expected `a` or `b`" and the like: the head, the name
// met, and the names that would have been taken.
std::string unknown_name_message(std::string_view head, std::string_view key, std::span<const std::string_view> keys) {
  std::string m = field_message(head, key);
  m += ", expected ";
  // Two names read "`a` or `b`", three or more read "one of `a`, `b`, `c`", and one reads just
  // "`a`".
  if (keys.size() == 2) {
    m += "`";
    m += keys[0];
    m += "` or `";
    m += keys[1];
    m += "`";
    return m;
  }
  if (keys.size() > 2) m += "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) m += ", ";
    m += "`";
    m += keys[i];
    m += "`";
  }
  return m;
}

}  // namespace

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys) {
  return unknown_name_message("unknown field", key, keys);
}

namespace {

std::string invalid_length_message(std::size_t n, std::string_view expected) {
  std::string m = "invalid length ";
  m += std::to_string(n);
  m += ", expected ";
  m += expected;
  return m;
}

// A linear search of the list; the result is −1 when the key is absent.
int find_key(std::string_view key, std::span<const std::string_view> keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

JsonStatus read_colon(Reading& g, const PathLink* at) {
  const int c = g.r.skip_white_space();
  if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofObject)), at);
  if (c != ':') return g.fail(g.r.fail_at_byte("expected `:`"), at);
  g.r.take();
  return {};
}

// Members of an object; the reader stands on its opening brace. For each
// member `on_member(key)` is called with the decoded key, the reader standing
// past the key and the white space after it; it reads the colon and value.
template <class OnMember>
JsonStatus walk_object(Reading& g, const PathLink* here, OnMember&& on_member) {
  // `open_nesting` can refuse; that refusal is reported at the object itself. `take` then consumes
  // the brace.
  if (auto opened = g.r.open_nesting(); !opened) return g.fail(std::move(opened.error()), here);
  g.r.take();
  // Failures between members belong to no key, so their path ends in an unknown step, shown as
  // "?".
  const PathLink between = unknown_link(here);
  // A key with escapes is decoded into `scratch`, so its view holds only until the next key is
  // read.
  std::string scratch;  // keys with escapes are decoded here
  for (bool first = true;; first = false) {
    int c = g.r.skip_white_space();
    if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofObject)), &between);
    if (c == '}') {
      g.r.take();
      g.r.close_nesting();
      return {};
    }
    if (!first) {
      // Separators are checked only after the first member: "{,}" fails as "key must be a string",
      // and {"a":1,} fails as "trailing comma".
      if (c != ',') return g.fail(g.r.fail_at_byte("expected `,` or `}`"), &between);
      g.r.take();
      c = g.r.skip_white_space();
      if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofValue)), &between);
      if (c == '}') return g.fail(g.r.fail_at_byte("trailing comma"), &between);
    }
    if (c != '"') return g.fail(g.r.fail_at_byte("key must be a string"), &between);
    auto key = g.r.read_json_string_view(scratch);
    if (!key) return g.fail(std::move(key.error()), &between);
    g.r.skip_white_space();
    if (auto ok = on_member(*key); !ok) return ok;
  }
}

// Elements of a list; the reader stands on its opening bracket.
// `on_element(i, at)` reads element i, whose path is `at`.
template <class OnElement>
JsonStatus walk_list(Reading& g, const PathLink* here, OnElement&& on_element) {
  if (auto opened = g.r.open_nesting(); !opened) return g.fail(std::move(opened.error()), here);
  g.r.take();
  for (std::size_t i = 0;; ++i) {
    // The element's index is fixed before it is looked for, so a failure to
    // find it names the place it would have had.
    const PathLink at = index_link(here, i);
    int c = g.r.skip_white_space();
    if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofList)), &at);
    if (c == ']') {
      g.r.take();
      g.r.close_nesting();
      return {};
    }
    if (i > 0) {
      if (c != ',') return g.fail(g.r.fail_at_byte("expected `,` or `]`"), &at);
      g.r.take();
      c = g.r.skip_white_space();
      if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofValue)), &at);
      if (c == ']') return g.fail(g.r.fail_at_byte("trailing comma"), &at);
    }
    // The callback reads the element itself, including any nesting inside it.
    if (auto ok = on_element(i, &at); !ok) return ok;
  }
}

enum class RecordForm : std::uint8_t { object, array };

// Gives an operation's late refusal the place the enclosing record reaches
// when it looks for its own continuation.
void place_unplaced(Reading& g, JsonReadError& error, RecordForm form) {
  // The reader stands just past the operation's value. This step takes the enclosing record's
  // closing bracket, or a comma and the space after it, and uses that point as the error's
  // position. For example, an operation that is not the last element of an array is placed at the
  // start of the next element.
  const int c = g.r.skip_white_space();
  if (form == RecordForm::object) {
    if (c == '}') g.r.take();
  } else if (c == ']') {
    g.r.take();
  } else if (c == ',') {
    g.r.take();
    g.r.skip_white_space();
  }
  // The empty error is made only to learn the current line and column; the operation's own message
  // is kept.
  const JsonReadError placed = g.r.fail_here(std::string());
  error.line = placed.line;
  error.column = placed.column;
}

// ---- the values of record fields, by type ---------------------------------

JsonStatus read_value(Reading& g, const PathLink* at, std::string& out);
JsonStatus read_value(Reading& g, const PathLink* at, std::uint32_t& out);
JsonStatus read_value(Reading& g, const PathLink* at, std::uint64_t& out);
JsonStatus read_value(Reading& g, const PathLink* at, std::int64_t& out);
JsonStatus read_value(Reading& g, const PathLink* at, Operation& out);
template <FieldRecord Record>
JsonStatus read_value(Reading& g, const PathLink* here, Record& record);
template <class T>
JsonStatus read_value(Reading& g, const PathLink* here, std::vector<T>& out);

// How refusals name a record: "struct Block", "struct Block with 10 elements".
template <FieldRecord Record>
struct RecordNames {
  // These are built once per record type, on first use.
  static inline const std::string expected = "struct " + std::string(RecordFields<Record>::name);
  static inline const std::string array_text =
      expected + " with " + std::to_string(field_count<Record>) + " elements";
};

// A record, in object form (any key order, each key once, all keys
// required) or array form (values in declared order), field by field from
// its list in core/records/record_fields.hpp.
template <FieldRecord Record>
JsonStatus read_value(Reading& g, const PathLink* here, Record& record) {
  constexpr std::size_t N = field_count<Record>;
  constexpr const auto& keys = field_keys<Record>;
  const int c = g.r.skip_white_space();
  if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofValue)), here);

  // Reads field `i` in place and gives a pass-two operation refusal inside it the position this
  // record reaches.
  auto field = [&](std::size_t i, const PathLink* at, RecordForm form) -> JsonStatus {
    JsonStatus ok =
        visit_field<Record>(i, [&](const auto& f) -> JsonStatus { return read_value(g, at, record.*f.member); });
    if (!ok && ok.error().line == kUnplacedLine) place_unplaced(g, ok.error(), form);
    return ok;
  };

  if (c == '{') {
    // `seen` marks the fields already read; a second copy of any key is refused.
    std::array<bool, N> seen{};
    auto walked = walk_object(g, here, [&](std::string_view key) -> JsonStatus {
      const int i = find_key(key, keys);
      if (i < 0) {
        const PathLink at = key_link(here, key);
        // An unknown key's path names the key that was met, not a field.
        return g.fail(g.r.fail_here(unknown_field_message(key, keys), kRecordRule), &at);
      }
      const auto index = static_cast<std::size_t>(i);
      if (seen[index]) {
        // The duplicate's path stops at the record, because the key was not read a second time.
        return g.fail(g.r.fail_here(field_message("duplicate field", key), kRecordRule), here);
      }
      // The link uses the field list's key, not the decoded view, which may live in `scratch`.
      const PathLink at = key_link(here, keys[index]);
      if (auto colon = read_colon(g, &at); !colon) return colon;
      if (auto ok = field(index, &at, RecordForm::object); !ok) return ok;
      seen[index] = true;
      return {};
    });
    if (!walked) return walked;
    // Missing keys are found only after "}", and the first one in declared order is named.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) {
        return g.fail(g.r.fail_here(field_message("missing field", keys[i]), kRecordRule), here);
      }
    }
    return {};
  }

  if (c == '[') {
    // The array form needs exactly N values: too few fails with an invalid length, and too many
    // fails with trailing characters.
    if (auto opened = g.r.open_nesting(); !opened) return g.fail(std::move(opened.error()), here);
    g.r.take();
    for (std::size_t i = 0; i < N; ++i) {
      const PathLink at = index_link(here, i);
      int next = g.r.skip_white_space();
      if (next == kEnd) return g.fail(g.r.fail_here(std::string(kEofList)), &at);
      if (next == ']') {
        g.r.take();
        // For example, a record with 3 fields given [1,2] fails with "invalid length 2, expected
        // struct … with 3 elements".
        return g.fail(g.r.fail_here(invalid_length_message(i, RecordNames<Record>::array_text), kRecordRule), here);
      }
      if (i > 0) {
        if (next != ',') return g.fail(g.r.fail_at_byte("expected `,` or `]`"), &at);
        g.r.take();
        next = g.r.skip_white_space();
        if (next == kEnd) return g.fail(g.r.fail_here(std::string(kEofValue)), &at);
        if (next == ']') return g.fail(g.r.fail_at_byte("trailing comma"), &at);
      }
      if (auto ok = field(i, &at, RecordForm::array); !ok) return ok;
    }
    const int next = g.r.skip_white_space();
    if (next == kEnd) return g.fail(g.r.fail_here(std::string(kEofList)), here);
    if (next == ']') {
      g.r.take();
      g.r.close_nesting();
      return {};
    }
    // After N values, ", ]" fails as a trailing comma, and ", 5" or any other byte fails as
    // trailing characters.
    if (next == ',') {
      g.r.take();
      if (g.r.skip_white_space() == ']') return g.fail(g.r.fail_at_byte("trailing comma"), here);
    }
    return g.fail(g.r.fail_at_byte("trailing characters"), here);
  }

  // Anything other than an object or an array is refused with the record's "struct …" name.
  return g.fail(g.r.refuse_wrong_kind(RecordNames<Record>::expected), here);
}

// ---- values read directly ------------------------------------------------

JsonStatus read_value(Reading& g, const PathLink* at, std::string& out) {
  // The reader's field function handles the text's own refusals; this only adds the path.
  auto v = g.r.read_text_field();
  if (!v) return g.fail(std::move(v.error()), at);
  out = std::move(*v);
  return {};
}

JsonStatus read_value(Reading& g, const PathLink* at, std::uint32_t& out) {
  auto v = g.r.read_unsigned32_field();
  if (!v) return g.fail(std::move(v.error()), at);
  out = *v;
  return {};
}

JsonStatus read_value(Reading& g, const PathLink* at, std::uint64_t& out) {
  auto v = g.r.read_unsigned64_field();
  if (!v) return g.fail(std::move(v.error()), at);
  out = *v;
  return {};
}

JsonStatus read_value(Reading& g, const PathLink* at, std::int64_t& out) {
  auto v = g.r.read_signed64_field();
  if (!v) return g.fail(std::move(v.error()), at);
  out = *v;
  return {};
}

// A list of any length, each element read in place.
template <class T>
JsonStatus read_value(Reading& g, const PathLink* here, std::vector<T>& out) {
  const int c = g.r.skip_white_space();
  if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofValue)), here);
  if (c != '[') return g.fail(g.r.refuse_wrong_kind("a sequence"), here);
  // Earlier contents are dropped. On failure, `out` holds the elements read so far.
  out.clear();
  return walk_list(g, here, [&](std::size_t, const PathLink* at) -> JsonStatus {
    // Each element is made first and then read in place.
    out.emplace_back();
    return read_value(g, at, out.back());
  });
}

// ---- operations: pass one collects, pass two builds ----------------------

struct BufferedMember;

// Any JSON value as read, objects keeping every member in order of
// appearance, repeated keys included.
struct BufferedValue {
  // Only the member that matches `kind` has meaning; the others keep their defaults.
  enum class Kind : std::uint8_t { null, boolean, text, number, list, object };
  Kind kind = Kind::null;
  bool boolean = false;
  // A number keeps its class (unsigned, negative or floating point), so pass two can tell the
  // kinds apart when it refuses one.
  JsonNumber number;
  std::string text;
  std::vector<BufferedValue> list;
  std::vector<BufferedMember> object;
};

struct BufferedMember {
  std::string key;
  BufferedValue value;
};

JsonResult<BufferedValue> read_buffered(Reading& g, const PathLink* here) {
  BufferedValue v;
  const int c = g.r.skip_white_space();
  if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofValue)), here);
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      // The first letter picks the word, and `read_json_word` checks all of it, so "nul" or "tru"
      // is refused.
      const std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
      if (auto ok = g.r.read_json_word(word); !ok) return g.fail(std::move(ok.error()), here);
      // A null keeps the default kind.
      if (c != 'n') {
        v.kind = BufferedValue::Kind::boolean;
        v.boolean = c == 't';
      }
      return v;
    }
    case '"': {
      auto s = g.r.read_json_string();
      if (!s) return g.fail(std::move(s.error()), here);
      v.kind = BufferedValue::Kind::text;
      v.text = std::move(*s);
      return v;
    }
    case '[': {
      v.kind = BufferedValue::Kind::list;
      auto walked = walk_list(g, here, [&](std::size_t, const PathLink* at) -> JsonStatus {
        auto element = read_buffered(g, at);
        // A nested failure has already gone through `fail`, so it is passed on without a second
        // path.
        if (!element) return std::unexpected(std::move(element.error()));
        v.list.push_back(std::move(*element));
        return {};
      });
      if (!walked) return std::unexpected(std::move(walked.error()));
      return v;
    }
    case '{': {
      v.kind = BufferedValue::Kind::object;
      auto walked = walk_object(g, here, [&](std::string_view key) -> JsonStatus {
        BufferedMember member;
        member.key = std::string(key);
        const PathLink at = key_link(here, member.key);
        if (auto colon = read_colon(g, &at); !colon) return colon;
        auto value = read_buffered(g, &at);
        if (!value) return std::unexpected(std::move(value.error()));
        member.value = std::move(*value);
        v.object.push_back(std::move(member));
        return {};
      });
      if (!walked) return std::unexpected(std::move(walked.error()));
      return v;
    }
    default:
      // A number must start with '-' or a digit; '+', '.' or any other byte gives "expected
      // value".
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = g.r.read_json_number();
        if (!n) return g.fail(std::move(n.error()), here);
        v.kind = BufferedValue::Kind::number;
        v.number = *n;
        return v;
      }
      return g.fail(g.r.fail_at_byte("expected value"), here);
  }
}

std::string describe_buffered(const BufferedValue& v) {
  switch (v.kind) {
    case BufferedValue::Kind::null: return "null";
    case BufferedValue::Kind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case BufferedValue::Kind::text: return describe_string_value(v.text);
    case BufferedValue::Kind::number: return describe_number(v.number);
    case BufferedValue::Kind::list: return "sequence";
    case BufferedValue::Kind::object: return "map";
  }
  // Every kind is handled above, so this point is never reached.
  std::unreachable();
}

std::string invalid_type_message(const BufferedValue& v, std::string_view expected) {
  std::string m = "invalid type: ";
  m += describe_buffered(v);
  m += ", expected ";
  m += expected;
  return m;
}

// Takes a buffered member of a variant; the message on refusal.
std::optional<std::string> take_text(BufferedValue& v, std::string& out) {
  // The text is moved out; each member is taken once, because duplicates are refused before this
  // step.
  if (v.kind != BufferedValue::Kind::text) return invalid_type_message(v, "a string");
  out = std::move(v.text);
  return std::nullopt;
}

std::optional<std::string> take_u64(const BufferedValue& v, std::uint64_t& out) {
  if (v.kind == BufferedValue::Kind::number) {
    // -3 gives "invalid value: …, expected u64", while 1.5 falls through to "invalid type: …,
    // expected u64".
    switch (v.number.number_class) {
      case JsonNumberClass::unsigned_integer:
        out = v.number.unsigned_value;
        return std::nullopt;
      case JsonNumberClass::negative_integer:
        return "invalid value: " + describe_number(v.number) + ", expected u64";
      case JsonNumberClass::floating_point:
        break;
    }
  }
  return invalid_type_message(v, "u64");
}

// The tag value: a string naming one of the variants; its index in OPERATION_TAGS.
JsonResult<std::size_t> read_tag(Reading& g, const PathLink* at) {
  const int c = g.r.skip_white_space();
  if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofValue)), at);
  // The tag is read directly rather than buffered, so its refusals have a position of their own.
  if (c != '"') return g.fail(g.r.refuse_wrong_kind("variant identifier"), at);
  std::string scratch;
  auto tag = g.r.read_json_string_view(scratch);
  if (!tag) return g.fail(std::move(tag.error()), at);
  // `empty_operation` uses this index as the variant index of `Operation`, so the order of
  // OPERATION_TAGS must match the order of the variant's alternatives.
  const int i = find_key(*tag, OPERATION_TAGS);
  if (i < 0) {
    return g.fail(g.r.fail_here(unknown_name_message("unknown variant", *tag, OPERATION_TAGS), kRecordRule), at);
  }
  return static_cast<std::size_t>(i);
}

// A variant's fields from buffered values; the message on refusal.
std::optional<std::string> take_value(BufferedValue& v, std::string& out) { return take_text(v, out); }
std::optional<std::string> take_value(BufferedValue& v, std::uint64_t& out) { return take_u64(v, out); }

template <FieldRecord Variant>
std::optional<std::string> take_field(Variant& variant, std::size_t i, BufferedValue& v) {
  // `visit_field` reaches member `i`, and the `take_value` overload is chosen by that member's
  // type.
  return visit_field<Variant>(i, [&](const auto& f) { return take_value(v, variant.*f.member); });
}

// Pass two, object form: the members other than the tag, in order of appearance.
template <FieldRecord Variant>
std::optional<std::string> build_fields(std::vector<BufferedMember>& members, Variant& variant) {
  constexpr std::size_t n = field_count<Variant>;
  if constexpr (n == 0) {
    return std::nullopt;  // a variant without fields drops the other members unread
  } else {
    constexpr const auto& keys = field_keys<Variant>;
    std::array<bool, n> seen{};
    // Members are judged in order of appearance, and the first refusal wins; for example, an
    // unknown key before a missing one reports the unknown key.
    for (auto& member : members) {
      const int i = find_key(member.key, keys);
      if (i < 0) return unknown_field_message(member.key, keys);
      const auto index = static_cast<std::size_t>(i);
      if (seen[index]) return field_message("duplicate field", member.key);
      seen[index] = true;
      if (auto refused = take_field(variant, index, member.value)) return refused;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i]) return field_message("missing field", keys[i]);
    }
    return std::nullopt;
  }
}

// Pass two, array form: the elements after the tag.
template <FieldRecord Variant>
std::optional<std::string> build_fields(std::vector<BufferedValue>& elements, Variant& variant) {
  constexpr std::size_t wanted = field_count<Variant>;
  const std::size_t n = elements.size();
  if constexpr (wanted > 0) {
    // The lengths count only the elements after the tag. For a variant with 2 fields, one element
    // gives "invalid length 1, expected struct variant Operation::… with 2 elements", and three
    // elements give "invalid length 3, expected 2 elements in sequence".
    for (std::size_t i = 0; i < wanted; ++i) {
      if (i >= n) {
        return invalid_length_message(n, "struct variant Operation::" + std::string(RecordFields<Variant>::name) +
                                             " with " + std::to_string(wanted) + " elements");
      }
      if (auto refused = take_field(variant, i, elements[i])) return refused;
    }
  }
  if (n > wanted) return invalid_length_message(n, std::to_string(wanted) + " elements in sequence");
  return std::nullopt;
}

// An operation of the variant at `tag` in OPERATION_TAGS, its fields empty.
Operation empty_operation(std::size_t tag) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Operation op;
    // The fold places the alternative whose index equals `tag`; || stops at the first match.
    static_cast<void>(((tag == I ? (op.value.emplace<I>(), true) : false) || ...));
    return op;
  }(std::make_index_sequence<std::variant_size_v<Operation::Variant>>{});
}

// Both passes. Refusals of pass two come back unplaced (see kUnplacedLine).
JsonResult<Operation> read_operation_unplaced(Reading& g, const PathLink* here) {
  const int c = g.r.skip_white_space();
  if (c == kEnd) return g.fail(g.r.fail_here(std::string(kEofValue)), here);
  std::optional<std::size_t> variant;
  std::optional<std::string> refused;
  Operation op;
  // This runs only after `variant` has been set. It moves the buffered values into the new
  // operation's fields.
  auto build = [&](auto& values) {
    op = empty_operation(*variant);
    return std::visit([&](auto& chosen) { return build_fields(values, chosen); }, op.value);
  };

  if (c == '{') {
    std::vector<BufferedMember> members;
    auto walked = walk_object(g, here, [&](std::string_view key) -> JsonStatus {
      // "type" may appear anywhere among the members. Every other member is buffered, because the
      // variant may be named only at the end.
      if (key == "type") {
        // The second "type" is refused before it is read, and its path is the operation itself.
        if (variant) return g.fail(g.r.fail_here("duplicate field `type`", kRecordRule), here);
        const PathLink at = key_link(here, "type");
        if (auto colon = read_colon(g, &at); !colon) return colon;
        auto tag = read_tag(g, &at);
        if (!tag) return std::unexpected(std::move(tag.error()));
        variant = *tag;
        return {};
      }
      BufferedMember member;
      member.key = std::string(key);
      const PathLink at = key_link(here, member.key);
      if (auto colon = read_colon(g, &at); !colon) return colon;
      auto value = read_buffered(g, &at);
      if (!value) return std::unexpected(std::move(value.error()));
      member.value = std::move(*value);
      members.push_back(std::move(member));
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    // Without "type" the refusal comes after the closing brace and is placed normally.
    if (!variant) return g.fail(g.r.fail_here("missing field `type`", kRecordRule), here);
    refused = build(members);
  } else if (c == '[') {
    std::vector<BufferedValue> elements;
    auto walked = walk_list(g, here, [&](std::size_t i, const PathLink* at) -> JsonStatus {
      // Element 0 must be the tag; an empty array leaves `variant` unset and fails as "missing
      // field `type`".
      if (i == 0) {
        auto tag = read_tag(g, at);
        if (!tag) return std::unexpected(std::move(tag.error()));
        variant = *tag;
        return {};
      }
      auto value = read_buffered(g, at);
      if (!value) return std::unexpected(std::move(value.error()));
      elements.push_back(std::move(*value));
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (!variant) return g.fail(g.r.fail_here("missing field `type`", kRecordRule), here);
    refused = build(elements);
  } else {
    return g.fail(g.r.refuse_wrong_kind("internally tagged enum Operation"), here);
  }
  // The path is recorded now, at the operation, but the line stays 0 until the enclosing reader
  // places the error.
  if (refused) return g.fail(unplaced_error(std::move(*refused)), here);
  return op;
}

// A pass-two refusal goes up still unplaced; the enclosing record's `field` places it.
JsonStatus read_value(Reading& g, const PathLink* at, Operation& out) {
  auto op = read_operation_unplaced(g, at);
  if (!op) return std::unexpected(std::move(op.error()));
  out = std::move(*op);
  return {};
}

// A whole value of type T from where the reader stands.
template <class T>
JsonResult<T> read_top(JsonTextReader& reader, ValuePath* failure_path) {
  Reading g(reader, failure_path);
  // The top value's path starts with no link, so its failures have an empty path.
  T value{};
  if (auto ok = read_value(g, nullptr, value); !ok) return std::unexpected(std::move(ok.error()));
  return value;
}

template <class T, class ReadTop>
JsonResult<T> read_document(std::string_view document, JsonSource source, ReadTop&& read_top) {
  JsonTextReader reader(document, source);
  // No failure path is kept for whole documents.
  auto value = read_top(reader, nullptr);
  if (!value) return value;
  // Anything other than white space after the value makes the document fail, even when the value
  // itself was read.
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

}  // namespace

std::string path_text(const ValuePath& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const PathStep& step = path[i];
    switch (step.kind) {
      case PathStep::Kind::key:
        // Dots go only between steps, and indices take none; for example, [0].id or
        // transactions[2].fee.
        if (i > 0) out += '.';
        out += step.key;
        break;
      case PathStep::Kind::index:
        out += '[';
        out += std::to_string(step.index);
        out += ']';
        break;
      case PathStep::Kind::unknown:
        if (i > 0) out += '.';
        // Unknown steps show as "?", e.g. transactions[2].?.
        out += '?';
        break;
    }
  }
  return out;
}

template <ChainRecord Record>
JsonResult<Record> read_record(JsonTextReader& reader, ValuePath* failure_path) {
  // Unlike `read_record_json`, this leaves the reader just past the value without checking that
  // the text ends there.
  return read_top<Record>(reader, failure_path);
}

template <ChainRecord Record>
JsonResult<Record> read_record_json(std::string_view document, JsonSource source) {
  return read_document<Record>(document, source, read_top<Record>);
}

// Explicit instantiations: these eight types are the ones these templates are built for here.
#define ZUV_READ_RECORD(Record)                                                       \
  template JsonResult<Record> read_record<Record>(JsonTextReader&, ValuePath*); \
  template JsonResult<Record> read_record_json<Record>(std::string_view, JsonSource);
ZUV_READ_RECORD(Block)
ZUV_READ_RECORD(Transaction)
ZUV_READ_RECORD(WireBundle)
ZUV_READ_RECORD(BundleEffects)
ZUV_READ_RECORD(ActionEffects)
ZUV_READ_RECORD(Vault)
ZUV_READ_RECORD(std::vector<Block>)
ZUV_READ_RECORD(std::vector<Transaction>)
#undef ZUV_READ_RECORD

JsonResult<Operation> read_operation(JsonTextReader& reader, ValuePath* failure_path) {
  Reading g(reader, failure_path);
  auto op = read_operation_unplaced(g, nullptr);
  // A top-level operation has no enclosing record, so it is placed as in object form, at the next
  // byte after the value that is not white space (past a "}" if one follows).
  if (!op && op.error().line == kUnplacedLine) place_unplaced(g, op.error(), RecordForm::object);
  return op;
}

namespace {

// Members go in through `set`, so a repeated key keeps its last value, and keys end up in the
// object's byte order. A negative integer stays negative because it goes through the signed
// constructor.
JsonValue to_json_value(BufferedValue&& v) {
  switch (v.kind) {
    case BufferedValue::Kind::null: return JsonValue();
    case BufferedValue::Kind::boolean: return JsonValue(v.boolean);
    case BufferedValue::Kind::text: return JsonValue(std::move(v.text));
    case BufferedValue::Kind::number:
      switch (v.number.number_class) {
        case JsonNumberClass::unsigned_integer: return JsonValue(v.number.unsigned_value);
        case JsonNumberClass::negative_integer: return JsonValue(v.number.negative_value);
        case JsonNumberClass::floating_point: return JsonValue(v.number.float_value);
      }
      // A number class not listed above leaves the switch and becomes null at the end.
      break;
    case BufferedValue::Kind::list: {
      JsonValue out = JsonValue::array();
      for (auto& element : v.list) out.push(to_json_value(std::move(element)));
      return out;
    }
    case BufferedValue::Kind::object: {
      JsonValue out = JsonValue::object();
      for (auto& member : v.object) out.set(std::move(member.key), to_json_value(std::move(member.value)));
      return out;
    }
  }
  return JsonValue();
}

}  // namespace

JsonResult<JsonValue> read_json_value(std::string_view document, JsonSource source) {
  // Generic reading applies no record rules and keeps no failure path; it only requires
  // well-formed JSON followed by the end of the document.
  return read_document<JsonValue>(document, source, [](JsonTextReader& r, ValuePath*) -> JsonResult<JsonValue> {
    Reading g(r, nullptr);
    auto buffered = read_buffered(g, nullptr);
    if (!buffered) return std::unexpected(std::move(buffered.error()));
    return to_json_value(std::move(*buffered));
  });
}

}  // namespace zuv

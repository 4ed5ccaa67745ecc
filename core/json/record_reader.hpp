#pragma once
// Readers of the chain records from JSON. Strict: every key is required, keys
// outside a record and repeated keys are refused, keys may come in any order,
// and every record may also be given as an array of its values in declared
// order. Records are built straight from the text in one pass; only an
// operation is buffered first, since its variant is named by a member that
// may stand anywhere in its object. The first failure ends the whole reading.
#include <cstddef>
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_reader.hpp"
#include "core/json/json_value.hpp"
#include "core/records/records.hpp"

namespace zuv {

// One step of the way from the top of a document to a value.
struct PathStep {
  enum class Kind : std::uint8_t {
    key,      // an object member, named as written (after unescaping)
    index,    // an array element, counted from 0
    unknown,  // inside an object where no member name had been read
  };
  Kind kind = Kind::key;
  std::string key;
  std::size_t index = 0;

  bool operator==(const PathStep&) const = default;
};
using ValuePath = std::vector<PathStep>;

// "transactions[0].bundle.effects.actions[2].nullifier": key steps by name,
// index steps as [i], unknown steps as "?", a dot before every key and unknown
// step but the first.
std::string path_text(const ValuePath& path);

// The reader's messages about object keys, for other readers that refuse
// in the same words: field_message("missing field", "id") is
// "missing field `id`"; unknown_field_message("x", {"a", "b"}) is
// "unknown field `x`, expected `a` or `b`" (three or more: "expected one of
// `a`, `b`, `c`").
std::string field_message(std::string_view head, std::string_view key);
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys);

// The records the readers below take: one reader for all of them.
template <class T>
concept ChainRecord =
    std::same_as<T, Block> || std::same_as<T, Transaction> || std::same_as<T, WireBundle> ||
    std::same_as<T, BundleEffects> || std::same_as<T, ActionEffects> || std::same_as<T, Vault> ||
    std::same_as<T, std::vector<Block>> || std::same_as<T, std::vector<Transaction>>;

// Whole documents: one value from the first byte, then only white space.
template <ChainRecord Record>
JsonResult<Record> read_record_json(std::string_view document, JsonSource source = JsonSource::bytes);

// Any one JSON value (only white space may follow), for replies and files that
// are not chain records. Of a repeated key the last value is kept.
JsonResult<JsonValue> read_json_value(std::string_view document, JsonSource source = JsonSource::bytes);

// Record readers: the reader stands before a value and, on success, just past
// it. When `failure_path` is given, a failure also records there the path of
// the value where it happened (it is left untouched on success).
template <ChainRecord Record>
JsonResult<Record> read_record(JsonTextReader& reader, ValuePath* failure_path = nullptr);
JsonResult<Operation> read_operation(JsonTextReader& reader, ValuePath* failure_path = nullptr);

}  // namespace zuv

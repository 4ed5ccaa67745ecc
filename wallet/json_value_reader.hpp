#pragma once
// Reads any JSON document into the generic value (node replies such as the
// answer to a posted transaction or a peer's status), with the same strict
// text rules, messages and nesting budget as the record readers.
#include <string_view>

#include "core/json_reader.hpp"
#include "core/json_value.hpp"

namespace zuv::wallet {

JsonResult<JsonValue> read_json_value_json(std::string_view document, JsonSource source = JsonSource::bytes);

// One value where the reader stands (white space before it allowed).
JsonResult<JsonValue> read_json_value(JsonTextReader& reader);

}  // namespace zuv::wallet

/*
 * Parses a JSON document into a JsonValue by recursive descent. read_json_value looks at the first
 * non-white character and dispatches to strings, the words null, true and false, numbers, or
 * read_array and read_object, which call back into read_json_value for each member. All text-level
 * work, such as white space, strings, words, numbers and error positions, goes through the shared
 * JsonTextReader. Each array or object is bracketed by open_nesting and close_nesting, so the
 * reader's nesting budget bounds the recursion. read_json_value_json reads one value and then
 * requires the document to end.
 */
#include "wallet/json_value_reader.hpp"

namespace zuv::wallet {
namespace {

using Unexpected = std::unexpected<JsonReadError>;

// Called with the reader on '['. The nesting budget is checked before the bracket is taken, so a
// document nested too deeply fails at that bracket. An empty list closes at once. Otherwise each
// pass reads one element and then needs ',' or ']'.
JsonResult<JsonValue> read_array(JsonTextReader& reader) {
  if (auto ok = reader.open_nesting(); !ok) return Unexpected(ok.error());
  reader.take();
  JsonValue out = JsonValue::array();
  int c = reader.skip_white_space();
  if (c == ']') {
    reader.take();
    reader.close_nesting();
    return out;
  }
  while (true) {
    // Reached for the first element and after each comma. For example, "[" and "[1," both end
    // here.
    if (c == JsonTextReader::end_of_document) return Unexpected(reader.fail_at_byte("EOF while parsing a list"));
    auto element = read_json_value(reader);
    // The element's error is passed up unchanged, so it keeps the innermost position.
    if (!element) return element;
    out.push(std::move(*element));
    c = reader.skip_white_space();
    if (c == JsonTextReader::end_of_document) return Unexpected(reader.fail_at_byte("EOF while parsing a list"));
    if (c == ']') {
      reader.take();
      reader.close_nesting();
      return out;
    }
    if (c != ',') return Unexpected(reader.fail_at_byte("expected `,` or `]`"));
    reader.take();
    c = reader.skip_white_space();
    // A ']' straight after a comma, as in "[1,]", is refused. Any other byte loops back to be read
    // as the next element.
    if (c == ']') return Unexpected(reader.fail_at_byte("trailing comma"));
  }
}

// Same shape as read_array, except that each member is a string key, a ':' and a value. "{" alone,
// "{1:2}" and "{\"a\"}" fail at the checks below.
JsonResult<JsonValue> read_object(JsonTextReader& reader) {
  if (auto ok = reader.open_nesting(); !ok) return Unexpected(ok.error());
  reader.take();
  JsonValue out = JsonValue::object();
  int c = reader.skip_white_space();
  if (c == '}') {
    reader.take();
    reader.close_nesting();
    return out;
  }
  while (true) {
    if (c == JsonTextReader::end_of_document) return Unexpected(reader.fail_at_byte("EOF while parsing an object"));
    if (c != '"') return Unexpected(reader.fail_at_byte("key must be a string"));
    // The reader stands on the opening quote here, and read_json_string consumes the whole key.
    auto key = reader.read_json_string();
    if (!key) return Unexpected(key.error());
    c = reader.skip_white_space();
    if (c == JsonTextReader::end_of_document) return Unexpected(reader.fail_at_byte("EOF while parsing an object"));
    if (c != ':') return Unexpected(reader.fail_at_byte("expected `:`"));
    reader.take();
    auto value = read_json_value(reader);
    if (!value) return value;
    out.set(std::move(*key), std::move(*value));
    c = reader.skip_white_space();
    if (c == JsonTextReader::end_of_document) return Unexpected(reader.fail_at_byte("EOF while parsing an object"));
    if (c == '}') {
      reader.take();
      reader.close_nesting();
      return out;
    }
    if (c != ',') return Unexpected(reader.fail_at_byte("expected `,` or `}`"));
    reader.take();
    c = reader.skip_white_space();
    // "{\"a\":1,}" fails here.
    if (c == '}') return Unexpected(reader.fail_at_byte("trailing comma"));
  }
}

}  // namespace

// White space before the value is skipped first. Only the first byte chooses the kind of value.
JsonResult<JsonValue> read_json_value(JsonTextReader& reader) {
  const int c = reader.skip_white_space();
  switch (c) {
    case JsonTextReader::end_of_document:
      return Unexpected(reader.fail_at_byte("EOF while parsing a value"));
    case '"': {
      auto s = reader.read_json_string();
      if (!s) return Unexpected(s.error());
      return JsonValue(std::move(*s));
    }
    case '[':
      return read_array(reader);
    case '{':
      return read_object(reader);
    case 'n':
    case 't':
    case 'f': {
      // The first letter fixes the only word it can begin, and read_json_word must then match that
      // whole word.
      const std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
      if (auto ok = reader.read_json_word(word); !ok) return Unexpected(ok.error());
      if (c == 'n') return JsonValue(nullptr);
      return JsonValue(c == 't');
    }
    default:
      break;
  }
  // Only '-' or a digit can start a number. The reader's class keeps integers exact, so unsigned
  // and negative integers each get their own JsonValue form, and only other numbers become
  // floating point.
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto n = reader.read_json_number();
    if (!n) return Unexpected(n.error());
    switch (n->number_class) {
      case JsonNumberClass::unsigned_integer: return JsonValue(n->unsigned_value);
      case JsonNumberClass::negative_integer: return JsonValue(n->negative_value);
      case JsonNumberClass::floating_point: return JsonValue(n->float_value);
    }
  }
  // Any other first byte, such as '+', '.' or an unquoted letter, cannot start a JSON value.
  return Unexpected(reader.fail_at_byte("expected value"));
}

JsonResult<JsonValue> read_json_value_json(std::string_view document, JsonSource source) {
  JsonTextReader reader(document, source);
  auto value = read_json_value(reader);
  if (!value) return value;
  // Anything after the value, as in "1 2" or "{} x", fails here even though the value itself was
  // read.
  if (auto end = reader.expect_end(); !end) return Unexpected(end.error());
  return value;
}

}  // namespace zuv::wallet

#include "core/json/body_reader.hpp"

#include <algorithm>
#include <utility>

#include "common/text.hpp"

namespace zuv {

namespace {

constexpr std::string_view kParsePrefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view kDeserializePrefix = "Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kBufferPrefix = "Failed to buffer the request body: ";

// Token characters of an HTTP media type.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_token(std::string_view s, std::size_t i) {
  while (i < s.size() && is_tchar(s[i])) ++i;
  return i;
}

// Parameters after the subtype: *( OWS ";" OWS [ name "=" value ] ) OWS,
// the value a token or a quoted string. They are checked for form only.
bool parameters_well_formed(std::string_view s, std::size_t i) {
  // Walks one parameter per pass and returns true only on reaching the end of the value after
  // optional white space.
  for (;;) {
    while (i < s.size() && is_ows(s[i])) ++i;
    if (i == s.size()) return true;
    if (s[i] != ';') return false;
    ++i;
    while (i < s.size() && is_ows(s[i])) ++i;
    // Empty parameters, as in ";;" or a trailing ";", are passed over; a name must be followed
    // directly by '=', with no white space before it.
    if (i == s.size() || s[i] == ';') continue;
    const std::size_t name_end = skip_token(s, i);
    if (name_end == i || name_end == s.size() || s[name_end] != '=') return false;
    i = name_end + 1;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      if (i >= s.size()) return false;
      ++i;
    } else {
      const std::size_t value_end = skip_token(s, i);
      if (value_end == i) return false;
      i = value_end;
    }
  }
}

// Declared here and defined only for Block and Transaction, each forwarding to read_record.
template <class Record>
JsonResult<Record> read_record_at(JsonTextReader& reader, ValuePath* slot);

template <>
JsonResult<Block> read_record_at<Block>(JsonTextReader& reader, ValuePath* slot) {
  return read_record<Block>(reader, slot);
}

template <>
JsonResult<Transaction> read_record_at<Transaction>(JsonTextReader& reader, ValuePath* slot) {
  return read_record<Transaction>(reader, slot);
}

template <class Record>
std::expected<Record, BodyRefusal> read_body(std::optional<std::string_view> content_type, std::string_view body,
                                             std::size_t limit) {
  if (auto refused = refuse_content_type(content_type)) return std::unexpected(std::move(*refused));
  // The size is checked after the content type, so a large body of the wrong type gets 415, not
  // 413.
  if (body.size() > limit) return std::unexpected(body_too_large_refusal());
  JsonTextReader reader(body, JsonSource::bytes);
  auto record = read_with_path<Record>(reader);
  // A failure inside the record keeps its kind, so it may become 422, and it carries the path.
  if (!record) return std::unexpected(refusal_for(record.error()));
  // What follows the record is judged without a path.
  if (auto end = reader.expect_end(); !end) {
    // Trailing content is always a fault of the text: 400 with the parse prefix and the reader's
    // "trailing characters" message with its position.
    return std::unexpected(BodyRefusal{400, std::string(kParsePrefix) + end.error().text()});
  }
  return std::move(*record);
}

}  // namespace

// Every byte must be a tab or printable ASCII. For example, "Application/Vnd.x+JSON ;
// charset=utf-8" passes: type and subtype are tokens, the parameters are well formed, and both the
// type and the part after the last '+' are matched without regard to case.
bool is_json_content_type(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return false;
  }
  std::size_t i = 0;
  while (i < value.size() && is_ows(value[i])) ++i;
  const std::size_t type_end = skip_token(value, i);
  // Leading white space is allowed, but the type must be a non-empty token followed directly by
  // '/'; "application /json" fails here.
  if (type_end == i || type_end == value.size() || value[type_end] != '/') return false;
  const std::string_view type = value.substr(i, type_end - i);
  const std::size_t subtype_start = type_end + 1;
  const std::size_t subtype_end = skip_token(value, subtype_start);
  if (subtype_end == subtype_start) return false;
  const std::string_view subtype = value.substr(subtype_start, subtype_end - subtype_start);
  // The parameters' form is checked before the names, so malformed parameters refuse even a JSON
  // type.
  if (!parameters_well_formed(value, subtype_end)) return false;
  if (!equals_ignoring_ascii_case(type, "application")) return false;
  if (equals_ignoring_ascii_case(subtype, "json")) return true;
  const std::size_t plus = subtype.rfind('+');
  // rfind takes the last '+': "ld+json" matches and "json+xml" does not; a subtype of just "+json"
  // also matches, because only the suffix is compared.
  return plus != std::string_view::npos && equals_ignoring_ascii_case(subtype.substr(plus + 1), "json");
}

std::optional<BodyRefusal> refuse_content_type(std::optional<std::string_view> content_type) {
  if (content_type && is_json_content_type(*content_type)) return std::nullopt;
  return BodyRefusal{415, "Expected request with `Content-Type: application/json`"};
}

BodyRefusal body_too_large_refusal() { return BodyRefusal{413, std::string(kBufferPrefix) + "length limit exceeded"}; }

BodyRefusal body_receive_refusal(std::string_view description) {
  return BodyRefusal{400, std::string(kBufferPrefix) + std::string(description)};
}

template <class Record>
std::expected<Record, PathFailure> read_with_path(JsonTextReader& reader) {
  // The record reader gets the slot's address; whatever path the slot holds when reading fails
  // goes into the PathFailure.
  ValuePath slot;
  auto record = read_record_at<Record>(reader, &slot);
  if (!record) return std::unexpected(PathFailure{std::move(slot), std::move(record.error())});
  return std::move(*record);
}

template std::expected<Block, PathFailure> read_with_path<Block>(JsonTextReader&);
template std::expected<Transaction, PathFailure> read_with_path<Transaction>(JsonTextReader&);

BodyRefusal refusal_for(const PathFailure& failure) {
  // The path is printed only when at least one step names a key or an index; a path made only of
  // unknown steps leaves the message bare.
  const bool named = std::any_of(failure.path.begin(), failure.path.end(),
                                 [](const PathStep& step) { return step.kind != PathStep::Kind::unknown; });
  std::string message;
  if (named) {
    message = path_text(failure.path);
    message += ": ";
  }
  message += failure.error.text();
  if (failure.error.kind == JsonErrorKind::record_rule) {
    return BodyRefusal{422, std::string(kDeserializePrefix) + message};
  }
  return BodyRefusal{400, std::string(kParsePrefix) + message};
}

std::expected<Block, BodyRefusal> read_block_body(std::optional<std::string_view> content_type, std::string_view body,
                                                  std::size_t limit) {
  return read_body<Block>(content_type, body, limit);
}

std::expected<Transaction, BodyRefusal> read_transaction_body(std::optional<std::string_view> content_type,
                                                              std::string_view body, std::size_t limit) {
  return read_body<Transaction>(content_type, body, limit);
}

}  // namespace zuv

#pragma once
// Reading the records posted to the node (a block to /blocks, a transaction
// to /transactions). The outcome is the record or the node's whole reply:
// a status and a one-line plain text naming the failure and the path to the
// value that failed, such as "transactions[0].operation.type". Free of any
// HTTP library: the node hands over its first Content-Type value and the
// collected body.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/constants.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/records/records.hpp"

namespace zuv {

// The media type of every refusal's text.
inline constexpr std::string_view BODY_REFUSAL_CONTENT_TYPE = "text/plain; charset=utf-8";

struct BodyRefusal {
  std::uint16_t status = 400;  // 415, 413, 400 or 422
  std::string text;

  bool operator==(const BodyRefusal&) const = default;
};

// Whether a Content-Type value names JSON: "application/json" or
// "application/<anything>+json", letter case aside, parameters ignored.
bool is_json_content_type(std::string_view value);

// The first check, made before the body is read: the 415 refusal, or nothing
// when the first Content-Type value (none: nullopt) names JSON.
std::optional<BodyRefusal> refuse_content_type(std::optional<std::string_view> content_type);

// For the node's transport: the body grew beyond the limit (413), or
// receiving it failed otherwise (400 with the transport's description).
BodyRefusal body_too_large_refusal();
BodyRefusal body_receive_refusal(std::string_view description);

// A failed reading with the path of the value where it happened.
struct PathFailure {
  ValuePath path;
  JsonReadError error;
};

// Reads one Record (Block or Transaction) from where the reader stands,
// recording the path of the first failure; on success the reader stands just
// past the record.
template <class Record>
std::expected<Record, PathFailure> read_with_path(JsonTextReader& reader);
extern template std::expected<Block, PathFailure> read_with_path<Block>(JsonTextReader&);
extern template std::expected<Transaction, PathFailure> read_with_path<Transaction>(JsonTextReader&);

// The refusal for a failed reading: 422 for a record-rule failure, 400 for a
// fault of the JSON text, the path before the message when it names a key or
// an index.
BodyRefusal refusal_for(const PathFailure& failure);

// The whole reading of a posted body: content type, size, record, then
// nothing but white space.
std::expected<Block, BodyRefusal> read_block_body(std::optional<std::string_view> content_type, std::string_view body,
                                                  std::size_t limit = REQUEST_BODY_LIMIT);
std::expected<Transaction, BodyRefusal> read_transaction_body(std::optional<std::string_view> content_type,
                                                              std::string_view body,
                                                              std::size_t limit = REQUEST_BODY_LIMIT);

}  // namespace zuv

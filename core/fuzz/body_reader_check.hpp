#pragma once
// What must hold for any bytes posted to the node, checked by the fuzz target
// and, over the stored inputs, by the unit tests. The first byte picks the
// record (odd: block, even: transaction), the rest is the body. Every JSON
// scanning path the processor runs reads the body in turn (the portable one
// first) and must give the same outcome, byte for byte. Returns an empty
// text when everything holds, else what broke.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/body_reader.hpp"
#include "core/json/json_scan.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/record_reader.hpp"

namespace zuv::fuzz {

// `outcome` gets what a reader would answer: the record written again, or
// the refusal with its status.
template <class Record, class ReadBody, class ReadPlain, class Write>
std::string check_body(std::string_view body, ReadBody read_body, ReadPlain read_plain, Write write,
                       std::string& outcome) {
  auto posted = read_body(std::optional<std::string_view>("application/json"), body, REQUEST_BODY_LIMIT);
  auto plain = read_plain(body, JsonSource::bytes);
  if (plain.has_value() != posted.has_value()) return "body and plain readers disagree on acceptance";
  if (plain) {
    if (!(*plain == *posted)) return "body and plain readers built different records";
    // Written again and read back, the record is unchanged.
    std::string text;
    write(text, *plain);
    outcome = "read: " + text;
    auto again = read_plain(text, JsonSource::text);
    if (!again) return "written record does not read back: " + again.error().text();
    if (!(*again == *plain)) return "written record reads back different";
    return {};
  }
  const BodyRefusal& refusal = posted.error();
  const std::string& message = plain.error().text();
  outcome = "refused: " + std::to_string(refusal.status) + " " + refusal.text;
  const bool record_rule = plain.error().kind == JsonErrorKind::record_rule;
  const std::string_view prefix = record_rule ? "Failed to deserialize the JSON body into the target type: "
                                             : "Failed to parse the request body as JSON: ";
  if (refusal.status != (record_rule ? 422 : 400)) return "wrong status for: " + message;
  if (!std::string_view(refusal.text).starts_with(prefix)) return "wrong refusal text: " + refusal.text;
  // The refusal carries the plain reader's message and position, at most with a path before it.
  if (!std::string_view(refusal.text).ends_with(message)) {
    return "refusal \"" + refusal.text + "\" does not end with \"" + message + "\"";
  }
  if (plain.error().line == 0 || plain.error().column > body.size()) return "position outside the body: " + message;
  // The kind is set where the failure is found; a record rule's refusal
  // names the rule, a fault of the text never does.
  constexpr std::string_view rule_words[] = {"missing field",  "unknown field", "duplicate field", "invalid length",
                                             "invalid type",   "invalid value", "unknown variant"};
  bool names_a_rule = false;
  for (std::string_view words : rule_words) names_a_rule = names_a_rule || plain.error().message.starts_with(words);
  if (names_a_rule != record_rule) return "kind does not match the refusal: " + message;
  return {};
}

inline std::string check_posted_bytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string portable_outcome;
  for (JsonScanPath path : runnable_json_scan_paths()) {
    const ScopedJsonScanPath use(path);
    std::string outcome;
    std::string broken;
    if (data[0] & 1) {
      broken = check_body<Block>(body, read_block_body, read_record_json<Block>,
                                 [](std::string& out, const Block& b) { write_block_json(out, b); }, outcome);
    } else {
      broken = check_body<Transaction>(
          body, read_transaction_body, read_record_json<Transaction>,
          [](std::string& out, const Transaction& t) { write_transaction_json(out, t); }, outcome);
    }
    const std::string name(json_scan_path_name(path));
    if (!broken.empty()) return name + " path: " + broken;
    if (path == JsonScanPath::portable) {
      portable_outcome = std::move(outcome);
    } else if (outcome != portable_outcome) {
      return name + " path gives \"" + outcome + "\", the portable one \"" + portable_outcome + "\"";
    }
  }
  return {};
}

}  // namespace zuv::fuzz

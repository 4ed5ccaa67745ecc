#pragma once
// The compact JSON text of the chain records: members in declared order, no
// whitespace. Ids, proofs of work and signature digests are hashed over these
// bytes, so they are reproduced exactly. Every writer appends one complete
// value to the caller's buffer (never clears it), validates nothing and
// cannot fail.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/records.hpp"

namespace zuv {

// Quoted string; only '"', '\\' and the bytes 0x00..0x1f are escaped.
void write_json_string(std::string& out, std::string_view text);
void write_json_u64(std::string& out, std::uint64_t value);
void write_json_i64(std::string& out, std::int64_t value);

void write_action_effects_json(std::string& out, const ActionEffects& action);
void write_bundle_effects_json(std::string& out, const BundleEffects& effects);
void write_wire_bundle_json(std::string& out, const WireBundle& bundle);
void write_operation_json(std::string& out, const Operation& operation);
void write_transaction_json(std::string& out, const Transaction& transaction);
void write_block_json(std::string& out, const Block& block);
// Where one value sits in a buffer.
struct JsonSpan {
  std::size_t begin = 0;
  std::size_t size = 0;
};
// The same text; `transactions` gets the span of each transaction's own
// compact text inside it, in block order.
void write_block_json(std::string& out, const Block& block, std::vector<JsonSpan>* transactions);
// How many block texts this process has written (every writer of a whole
// block counts each block once): lets tests and benchmarks see how often a
// path serialises a block.
[[nodiscard]] std::uint64_t block_json_writes();
// Both give "[", the block texts separated by ",", "]".
void write_block_list_json(std::string& out, const std::vector<Block>& blocks);
void write_block_slice_json(std::string& out, std::span<const Block> blocks);

// Length of the block's compact text when none of its texts needs an escape
// (escapes only add bytes). Lets hot paths reserve the buffer once.
[[nodiscard]] std::size_t block_json_size_hint(const Block& block);

// Convenience: the text in a fresh buffer.
[[nodiscard]] std::string block_json(const Block& block);
[[nodiscard]] std::string transaction_json(const Transaction& transaction);

// Pretty form, one member at a time (the wallet file layout). Open an object
// with begin_pretty_object, write members, close it with end_pretty_object.
// Members go on their own lines, indented by `unit` once per open level.
struct PrettyObject {
  std::string_view unit = "  ";  // indentation unit
  std::size_t depth = 0;         // open levels, this object included
  bool has_members = false;
};

// Writes "{" and opens a level; `enclosing_depth` is 0 for a top-level object.
PrettyObject begin_pretty_object(std::string& out, std::string_view unit, std::size_t enclosing_depth = 0);
void write_pretty_u32_field(std::string& out, PrettyObject& object, std::string_view key, std::uint32_t value);
void write_pretty_string_field(std::string& out, PrettyObject& object, std::string_view key, std::string_view value);
// Line feed and the enclosing indentation before "}" when the object has members.
void end_pretty_object(std::string& out, const PrettyObject& object);

// The wallet file's layout of a vault record: pretty, members in declared
// order, two-space indent, no final line feed.
void write_vault_pretty_json(std::string& out, const Vault& vault);

}  // namespace zuv

#pragma once
// The canonical chain as the node holds it. Its blocks sit in one
// append-only buffer that a chain and every chain made from it by appending
// share: appending a block copies nothing of the chain before it, and a
// chain once made never changes, so a published chain can be read on any
// thread while the next one is built. Each block's id, the length of its
// JSON and its transactions' ids are computed once, when it joins; the
// chain keeps the length of its whole JSON array and the set of its
// transaction ids as running values.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/block_id.hpp"
#include "core/consensus/persistent.hpp"
#include "core/records/records.hpp"

namespace zuv::node {

class SharedChain {
 public:
  SharedChain() = default;  // no blocks

  // A chain in a buffer of its own (room for the longest chain there may be),
  // with each block's facts as examine_block gives them: worked out here on
  // the worker pool (proof of work past the genesis block, and the JSON to
  // store), or handed in by a caller that worked them out already.
  static SharedChain from_blocks(std::vector<Block> blocks);
  static SharedChain from_blocks(std::vector<Block> blocks, std::vector<BlockFacts> facts);

  // This chain with `block` after its tip. Shares this chain's buffer when
  // nothing was appended to it after this chain's end; otherwise the blocks
  // are copied into a new buffer once. Without facts they are worked out
  // here as from_blocks does.
  [[nodiscard]] SharedChain appended(Block block) const;
  [[nodiscard]] SharedChain appended(Block block, BlockFacts facts) const;

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::span<const Block> blocks() const;
  operator std::span<const Block>() const { return blocks(); }  // NOLINT: a chain reads as its blocks
  [[nodiscard]] const Block& operator[](std::size_t i) const { return blocks()[i]; }
  [[nodiscard]] const Block& front() const { return blocks().front(); }
  [[nodiscard]] const Block& back() const { return blocks().back(); }
  [[nodiscard]] const Block* begin() const { return blocks().data(); }
  [[nodiscard]] const Block* end() const { return blocks().data() + size_; }

  [[nodiscard]] const BlockFacts& facts(std::size_t i) const;
  [[nodiscard]] std::span<const BlockFacts> all_facts() const;
  [[nodiscard]] const std::string& id(std::size_t i) const { return facts(i).id; }
  // The length of write_block_slice_json over the chain, "[]" for none.
  [[nodiscard]] std::uint64_t json_bytes() const { return json_bytes_; }
  [[nodiscard]] bool contains_transaction(std::string_view id) const { return transaction_ids_.contains(id); }

  // The number of leading positions at which the two chains hold blocks of
  // the same id.
  [[nodiscard]] std::size_t common_prefix(const SharedChain& other) const;

  [[nodiscard]] std::vector<Block> to_vector() const { return {begin(), end()}; }
  friend bool operator==(const SharedChain& a, const std::vector<Block>& b);

 private:
  struct Storage;
  std::shared_ptr<Storage> storage_;
  std::size_t size_ = 0;
  std::uint64_t json_bytes_ = 2;
  PersistentSet<std::string> transaction_ids_;
};

}  // namespace zuv::node

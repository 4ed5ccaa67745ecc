#include "node/shared_chain.hpp"

#include <algorithm>
#include <mutex>

#include "common/parallel.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/consensus_constants.hpp"

namespace zuv::node {

// Room for `capacity` blocks is taken once, so appending never moves a
// block: readers index from `base`, which never changes, and touch only
// blocks below their chain's length, which were written before that chain
// was made. Appends are serialised by `mutex`.
struct SharedChain::Storage {
  explicit Storage(std::size_t capacity) {
    blocks.reserve(capacity);
    facts.reserve(capacity);
    block_base = blocks.data();
    facts_base = facts.data();
  }

  std::mutex mutex;
  std::vector<Block> blocks;       // appended to under `mutex` only
  std::vector<BlockFacts> facts;   // one per block
  const Block* block_base = nullptr;
  const BlockFacts* facts_base = nullptr;
};

namespace {

std::size_t capacity_for(std::size_t blocks) { return std::max<std::size_t>(MAX_CHAIN_BLOCKS, blocks); }

// What every block joining the node's chain is examined for.
BlockFacts examine_joining(const Block& block) {
  return examine_block(block, {.proof_of_work = block.height > 0, .keep_json = true});
}

}  // namespace

SharedChain SharedChain::from_blocks(std::vector<Block> blocks) {
  // The facts of each block are its own: worked out on the worker pool.
  std::vector<BlockFacts> facts(blocks.size());
  parallel_for(blocks.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) facts[i] = examine_joining(blocks[i]);
  });
  return from_blocks(std::move(blocks), std::move(facts));
}

SharedChain SharedChain::from_blocks(std::vector<Block> blocks, std::vector<BlockFacts> facts) {
  SharedChain chain;
  chain.storage_ = std::make_shared<Storage>(capacity_for(blocks.size()));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Block& b = blocks[i];
    BlockFacts f = std::move(facts[i]);
    chain.json_bytes_ += f.json_bytes + (chain.size_ > 0 ? 1 : 0);
    for (const std::string& id : f.transaction_ids) chain.transaction_ids_.insert(id);
    chain.storage_->blocks.push_back(std::move(b));
    chain.storage_->facts.push_back(std::move(f));
    ++chain.size_;
  }
  return chain;
}

SharedChain SharedChain::appended(Block block) const {
  BlockFacts f = examine_joining(block);
  return appended(std::move(block), std::move(f));
}

SharedChain SharedChain::appended(Block block, BlockFacts f) const {
  SharedChain next = *this;
  next.json_bytes_ += f.json_bytes + (size_ > 0 ? 1 : 0);
  for (const std::string& id : f.transaction_ids) next.transaction_ids_.insert(id);
  if (storage_) {
    std::lock_guard lock(storage_->mutex);
    if (storage_->blocks.size() == size_ && size_ < storage_->blocks.capacity()) {
      storage_->blocks.push_back(std::move(block));
      storage_->facts.push_back(std::move(f));
      ++next.size_;
      return next;
    }
  }
  // Another chain has grown from this buffer past our end (or there is
  // none yet): this chain's blocks move to a buffer of their own.
  next.storage_ = std::make_shared<Storage>(capacity_for(size_ + 1));
  next.storage_->blocks.assign(begin(), end());
  next.storage_->facts.assign(storage_ ? storage_->facts_base : nullptr,
                              storage_ ? storage_->facts_base + size_ : nullptr);
  next.storage_->blocks.push_back(std::move(block));
  next.storage_->facts.push_back(std::move(f));
  ++next.size_;
  return next;
}

std::span<const Block> SharedChain::blocks() const {
  if (!storage_) return {};
  return {storage_->block_base, size_};
}

const BlockFacts& SharedChain::facts(std::size_t i) const { return storage_->facts_base[i]; }

std::span<const BlockFacts> SharedChain::all_facts() const {
  if (!storage_) return {};
  return {storage_->facts_base, size_};
}

std::size_t SharedChain::common_prefix(const SharedChain& other) const {
  const std::size_t shorter = std::min(size_, other.size_);
  // Chains of one buffer share their blocks up to the shorter length.
  if (storage_ == other.storage_) return shorter;
  std::size_t p = 0;
  while (p < shorter && id(p) == other.id(p)) ++p;
  return p;
}

bool operator==(const SharedChain& a, const std::vector<Block>& b) { return std::ranges::equal(a.blocks(), b); }

}  // namespace zuv::node

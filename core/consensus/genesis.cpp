/*
 * Builds the fixed first block from constants: height 0, difficulty 1, no miner and no reward.
 */
#include "core/consensus/genesis.hpp"

namespace zuv {

Block genesis_block() {
  Block b;
  b.network = std::string(CHAIN_NETWORK);
  b.version = BLOCK_VERSION;
  b.height = 0;
  b.parent = std::string(64, '0');
  b.timestamp = GENESIS_TIMESTAMP;
  b.difficulty = 1;
  b.nonce = 0;
  b.miner.clear();
  b.reward = 0;
  return b;
}

}  // namespace zuv

/*
 * Implements a ChaCha keystream generator. The constructor loads the constant words and the key,
 * refill computes one 64-byte block from the state and advances the counter, and fill hands out
 * block bytes, refilling whenever used_ reaches 64. seek_block moves the counter and forces the
 * next fill to compute a fresh block. The state and the last block are wiped on destruction.
 */
#include "orchard/chacha12.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace zuv::orchard {
namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int n) { return v << n | v >> (32 - n); }

void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// rounds / 2 double rounds: 12 gives 6, each a column round followed by a diagonal round.
ChaChaStream::ChaChaStream(std::span<const std::uint8_t, 32> key, unsigned rounds) : double_rounds_(rounds / 2) {
  // "expand 32-byte k"
  state_[0] = 0x61707865;
  state_[1] = 0x3320646e;
  state_[2] = 0x79622d32;
  state_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) state_[4 + i] = load_le32(key.data() + 4 * i);
  // words 12-13: block counter, 14-15: stream number; all start at zero
}

ChaChaStream::~ChaChaStream() {
  sodium_memzero(state_.data(), sizeof state_);
  sodium_memzero(block_.data(), sizeof block_);
}

void ChaChaStream::seek_block(std::uint64_t block) {
  state_[12] = static_cast<std::uint32_t>(block);
  state_[13] = static_cast<std::uint32_t>(block >> 32);
  used_ = 64;
}

void ChaChaStream::refill() {
  std::array<std::uint32_t, 16> x = state_;
  for (unsigned i = 0; i < double_rounds_; ++i) {
    quarter(x, 0, 4, 8, 12);
    quarter(x, 1, 5, 9, 13);
    quarter(x, 2, 6, 10, 14);
    quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15);
    quarter(x, 1, 6, 11, 12);
    quarter(x, 2, 7, 8, 13);
    quarter(x, 3, 4, 9, 14);
  }
  // Feed-forward: the input state is added to the mixed words, and each word is written out
  // little-endian.
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t w = x[i] + state_[i];
    block_[4 * i] = static_cast<std::uint8_t>(w);
    block_[4 * i + 1] = static_cast<std::uint8_t>(w >> 8);
    block_[4 * i + 2] = static_cast<std::uint8_t>(w >> 16);
    block_[4 * i + 3] = static_cast<std::uint8_t>(w >> 24);
  }
  sodium_memzero(x.data(), sizeof x);
  // 64-bit counter: the carry goes into word 13
  if (++state_[12] == 0) ++state_[13];
  used_ = 0;
}

void ChaChaStream::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (used_ == 64) refill();
    // With 60 bytes used and 10 asked for, 4 come from this block and 6 from the next.
    const std::size_t take = std::min<std::size_t>(64 - used_, out.size() - done);
    std::memcpy(out.data() + done, block_.data() + used_, take);
    used_ += static_cast<unsigned>(take);
    done += take;
  }
}

}  // namespace zuv::orchard

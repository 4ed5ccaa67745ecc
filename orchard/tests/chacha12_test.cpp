/*
 * Tests the ChaCha keystream generators and the shuffle helpers built on them. ChaCha12Rng is
 * checked against one fixed 64-byte 12-round block. ChaChaStream run with 20 rounds is compared
 * byte for byte with libsodium's ChaCha20, both across varied request splits and after seeking to
 * a 64-bit block index. shuffle and uniform_below are checked to return a permutation and values
 * below the bound, with orders that depend on the key.
 */
#include "orchard/chacha12.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "common/hex.hpp"

namespace zuv::orchard {
namespace {

std::array<std::uint8_t, 32> key_from(std::uint8_t start) {
  std::array<std::uint8_t, 32> k{};
  // Byte i is start + 7 * i mod 256, so seeds give distinct keys; for start 200, byte 8 wraps from
  // 256 to 0.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(start + 7 * i);
  return k;
}

// Published 12-round ChaCha keystream for the all-zero key and IV (first block).
TEST(ChaCha12, ZeroKeyMatchesPublishedKeystream) {
  const std::array<std::uint8_t, 32> zero{};
  ChaCha12Rng rng(zero);
  std::array<std::uint8_t, 64> out{};
  rng.fill(out);
  EXPECT_EQ(to_hex(out),
            "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
            "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
}

// With 20 rounds the same code must equal libsodium's ChaCha20 (64-bit nonce,
// 64-bit counter), however the output is cut into requests.
TEST(ChaCha12, TwentyRoundsMatchLibsodiumForAnyChunking) {
  ASSERT_GE(sodium_init(), 0);
  const std::vector<std::vector<std::size_t>> chunkings = {
      {64, 64, 64}, {1, 63, 1, 64, 127}, {200}, {7, 7, 7, 7, 300}, {0, 65, 0, 129}};
  for (std::uint8_t seed : {0, 1, 200}) {
    const auto key = key_from(seed);
    for (const auto& chunks : chunkings) {
      const std::size_t total = std::accumulate(chunks.begin(), chunks.end(), std::size_t{0});
      std::vector<std::uint8_t> want(total);
      std::array<std::uint8_t, crypto_stream_chacha20_NONCEBYTES> nonce{};
      crypto_stream_chacha20(want.data(), want.size(), nonce.data(), key.data());

      ChaChaStream stream(key, 20);
      std::vector<std::uint8_t> got(total);
      std::size_t at = 0;
      for (std::size_t c : chunks) {
        stream.fill(std::span(got).subspan(at, c));
        at += c;
      }
      EXPECT_EQ(to_hex(got), to_hex(want)) << "seed " << int(seed) << " total " << total;
    }
  }
}

// The block counter is 64 bits wide: crossing 2^32 carries into the high word.
TEST(ChaCha12, BlockCounterCarriesPast32Bits) {
  const auto key = key_from(9);
  // 256 bytes are four blocks, so 0xfffffffe runs through 2^32 + 1, and 0x1ffffffff moves the high
  // word from 1 to 2.
  for (std::uint64_t start : {std::uint64_t{0xfffffffe}, std::uint64_t{0x1ffffffff}}) {
    std::vector<std::uint8_t> zeros(256), want(256);
    std::array<std::uint8_t, crypto_stream_chacha20_NONCEBYTES> nonce{};
    // XOR over zeros yields the raw keystream starting at block `start`.
    crypto_stream_chacha20_xor_ic(want.data(), zeros.data(), zeros.size(), nonce.data(), start, key.data());
    ChaChaStream stream(key, 20);
    stream.seek_block(start);
    std::vector<std::uint8_t> got(256);
    stream.fill(got);
    EXPECT_EQ(to_hex(got), to_hex(want)) << start;
  }
}

TEST(ChaCha12, ShuffleIsAPermutationDrivenByTheKey) {
  std::vector<std::vector<int>> orders;
  for (std::uint8_t seed : {1, 2, 3}) {
    ChaCha12Rng rng(key_from(seed));
    std::vector<int> items(8);
    std::iota(items.begin(), items.end(), 0);
    shuffle(items, rng);
    auto sorted = items;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    orders.push_back(items);
    // A bound of 1 admits only 0, and 2^63 + 1 does not divide 2^64.
    for (std::uint64_t bound : {std::uint64_t{1}, std::uint64_t{3}, (std::uint64_t{1} << 63) + 1}) {
      for (int i = 0; i < 50; ++i) EXPECT_LT(uniform_below(rng, bound), bound);
    }
  }
  // A shuffle that ignored the key would give the same order for seeds 1, 2 and 3.
  EXPECT_NE(orders[0], orders[1]);
  EXPECT_NE(orders[1], orders[2]);
}

}  // namespace
}  // namespace zuv::orchard

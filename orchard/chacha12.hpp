#pragma once
// ChaCha keystream as a random generator: 32-byte key, 64-bit block counter
// starting at 0, 64-bit stream number 0, output bytes in keystream order.
// ChaCha12Rng is the generator of every build; ChaChaStream with other round
// counts exists so the same code can be checked against ChaCha20 references.
#include <array>
#include <cstdint>
#include <span>

#include "orchard/rng.hpp"

namespace zuv::orchard {

class ChaChaStream : public Rng {
 public:
  // rounds: an even number (8, 12 or 20).
  ChaChaStream(std::span<const std::uint8_t, 32> key, unsigned rounds);
  ChaChaStream(const ChaChaStream&) = delete;
  ChaChaStream& operator=(const ChaChaStream&) = delete;
  ~ChaChaStream() override;

  void fill(std::span<std::uint8_t> out) override;

  // Positions the stream at the start of the given block (64 bytes each).
  void seek_block(std::uint64_t block);

 private:
  void refill();

  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint8_t, 64> block_{};
  unsigned used_ = 64;  // bytes of block_ already handed out
  unsigned double_rounds_;
};

class ChaCha12Rng final : public ChaChaStream {
 public:
  explicit ChaCha12Rng(std::span<const std::uint8_t, 32> key) : ChaChaStream(key, 12) {}
};

}  // namespace zuv::orchard

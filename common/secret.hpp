#pragma once
// Buffers for secrets (recovery words, seeds, keys, passwords, tokens): the
// bytes are wiped when the buffer dies or is reassigned, and nothing prints them.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv {

// Fixed-size secret, e.g. a 32-byte spending key.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() { bytes_.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> from) { std::copy(from.begin(), from.end(), bytes_.begin()); }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray& o) {
    if (this != &o) bytes_ = o.bytes_;
    return *this;
  }
  ~SecretArray() { sodium_memzero(bytes_.data(), N); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(bytes_); }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  bool operator==(const SecretArray& o) const { return sodium_memcmp(bytes_.data(), o.bytes_.data(), N) == 0; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// Variable-size secret (a password, recovery words, a token). Growing it
// never leaves an unwiped copy behind: the old storage is wiped first.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> from) : bytes_(from.begin(), from.end()) {}
  explicit SecretBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) {
      wipe();
      bytes_ = o.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  void push_back(std::uint8_t b) {
    if (bytes_.size() == bytes_.capacity()) reserve(bytes_.empty() ? 64 : bytes_.capacity() * 2);
    bytes_.push_back(b);
  }
  void append(std::span<const std::uint8_t> more) {
    if (bytes_.size() + more.size() > bytes_.capacity()) reserve((bytes_.size() + more.size()) * 2);
    bytes_.insert(bytes_.end(), more.begin(), more.end());
  }
  void reserve(std::size_t n) {
    if (n <= bytes_.capacity()) return;
    std::vector<std::uint8_t> bigger;
    bigger.reserve(n);
    bigger.assign(bytes_.begin(), bytes_.end());
    wipe();
    bytes_ = std::move(bigger);
  }
  void resize(std::size_t n) {
    reserve(n);
    bytes_.resize(n, 0);
  }
  void clear() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  bool operator==(const SecretBytes& o) const {
    return size() == o.size() && (size() == 0 || sodium_memcmp(data(), o.data(), size()) == 0);
  }

 private:
  void wipe() {
    if (bytes_.capacity() > 0) sodium_memzero(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace zuv

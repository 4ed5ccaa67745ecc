#pragma once
// Sinsemilla (k = 10): a hash onto Pallas from bit strings of at most
// 10 * 253 bits, and the commitments built on it. The 1024 generators S(j)
// come from stored data (checked against the group hash by a test) and each
// domain's Q and randomness base are computed once per process on first use,
// safely from any thread. Variable time in the message: the
// messages hashed here (tree nodes, note fields) are not secret from the
// party computing them, and the randomness term uses constant-time code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasAffine;
using pasta::PallasPoint;

// A bit string, first bit first, built from little-endian values.
class BitString {
 public:
  BitString() = default;
  void append_bit(bool b) { bits_.push_back(b ? 1 : 0); }
  // The low `count` bits of v, least significant first.
  void append_u64(std::uint64_t v, std::size_t count);
  // The first `count` bits of bytes, bit i being bit (i % 8) of byte i / 8.
  void append_le_bytes(std::span<const std::uint8_t> bytes, std::size_t count);
  // The canonical value's low 255 bits, least significant first.
  void append_field(const Fp& f) { append_le_bytes(f.to_bytes(), 255); }
  std::size_t size() const { return bits_.size(); }
  bool operator[](std::size_t i) const { return bits_[i] != 0; }
  std::span<const std::uint8_t> bits() const { return bits_; }  // one 0/1 per entry

 private:
  std::vector<std::uint8_t> bits_;
};

inline constexpr std::size_t kSinsemillaK = 10;
inline constexpr std::size_t kSinsemillaMaxChunks = 253;

// S(j) = GroupHash("z.cash:SinsemillaS", I2LEOSP_32(j)) for j < 1024.
const PallasPoint& sinsemilla_s(std::uint32_t j);
// Q(D) = GroupHash("z.cash:SinsemillaQ", D).
const PallasPoint& sinsemilla_q(std::string_view domain);

// Nothing when the message is too long or an addition meets an exceptional
// case (which would reveal a discrete-log relation between the generators).
std::optional<PallasPoint> sinsemilla_hash_to_point(std::string_view domain, const BitString& msg);
std::optional<Fp> sinsemilla_hash(std::string_view domain, const BitString& msg);

// The hash of the note commitment tree's nodes (MerkleCRH): the 10-bit height,
// then the low 255 bits of each child, under "z.cash:Orchard-MerkleCRH".
// Nothing on an exceptional case. Variable time; tree nodes are public.
std::optional<Fp> sinsemilla_merkle_hash(unsigned height, const Fp& left, const Fp& right);

// SinsemillaCommit_r(D, M) = HashToPoint(D || "-M", M) + [r] GroupHash(D || "-r", "").
std::optional<PallasPoint> sinsemilla_commit(const Fq& r, std::string_view domain, const BitString& msg);
// Its x-coordinate.
std::optional<Fp> sinsemilla_short_commit(const Fq& r, std::string_view domain, const BitString& msg);

// The hash's inner loop, open for the benchmark that measures its arithmetic
// bound. The running sum is Jacobian (x = X/Z^2, y = Y/Z^3); each chunk's
// step acc <- (acc + S) + acc is two co-Z additions (the generator brought
// to acc's Z, then one addition that leaves both operands on one Z, then
// one more): 13M + 5S instead of two general additions. An addition whose
// operands share an x-coordinate (P = Q or P = -Q) shows as a zero
// difference of X, which is the incomplete addition's refusal; the sum is
// never the identity without such a refusal first.
namespace sinsemilla_detail {

struct JacobianSum {
  Fp x, y, z;
};

// acc <- (acc + s) + acc; false, with acc undefined, on an exceptional case.
bool double_and_add(JacobianSum& acc, const PallasAffine& s);

}  // namespace sinsemilla_detail

}  // namespace zuv::orchard

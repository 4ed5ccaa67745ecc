/*
 * Serialises a verifying key to bytes and reads it back. Encoding writes the tag, the three
 * counts, each point and the stored digest. Decoding checks these in the same order, rebuilds the
 * domain and evaluator, which are not stored, and recomputes the digest, so bytes that do not fit
 * the given constraint system are refused.
 */
#include "zk/key_encoding.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace zuv::zk {
namespace {

using pasta::Fq;

constexpr char kTag[] = "zuv-vk1";
// sizeof counts the terminating zero, so the tag occupies 8 bytes and the memcmp in decoding
// checks that byte too.
constexpr std::size_t kTagBytes = sizeof kTag;  // with its terminating zero
constexpr std::size_t kPointBytes = 1 + 32 + 32;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Least significant byte first; get_u32 reads the same order back.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
  return v;
}

void put_point(std::vector<std::uint8_t>& out, const VestaAffine& p) {
  out.push_back(p.is_identity() ? 1 : 0);
  const auto x = p.x.to_bytes(), y = p.y.to_bytes();
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), y.begin(), y.end());
}

Result<VestaAffine> get_point(std::span<const std::uint8_t, kPointBytes> in) {
  const auto x = Fq::from_bytes(in.subspan<1, 32>());
  const auto y = Fq::from_bytes(in.subspan<33, 32>());
  // A flag other than 0 or 1, or a coordinate that does not parse, is refused before the flag is
  // acted on.
  if (in[0] > 1 || !x || !y) return fail("malformed point");
  if (in[0] == 1) {
    // The identity has no affine coordinates, so it must come with both zero; this keeps a single
    // encoding per point.
    if (!x->is_zero() || !y->is_zero()) return fail("malformed point");
    return VestaAffine::identity();
  }
  // Checks y^2 = x^3 + 5, so from_xy_unchecked is only reached with points on the curve.
  if (y->square() != x->square() * *x + Fq::from_u64(5)) return fail("point off the curve");
  return VestaAffine::from_xy_unchecked(*x, *y);
}

}  // namespace

std::vector<std::uint8_t> encode_verifying_key(const VerifyingKey& vk) {
  std::vector<std::uint8_t> out(kTag, kTag + kTagBytes);
  put_u32(out, vk.k);
  put_u32(out, static_cast<std::uint32_t>(vk.fixed_commitments.size()));
  put_u32(out, static_cast<std::uint32_t>(vk.permutation_commitments.size()));
  for (const auto& p : vk.fixed_commitments) put_point(out, p);
  for (const auto& p : vk.permutation_commitments) put_point(out, p);
  out.insert(out.end(), vk.digest.begin(), vk.digest.end());
  return out;
}

Result<VerifyingKey> decode_verifying_key(std::span<const std::uint8_t> bytes, ConstraintSystem cs) {
  // The tag plus three u32 counts: 8 + 12 = 20 bytes.
  const std::size_t head = kTagBytes + 12;
  if (bytes.size() < head || std::memcmp(bytes.data(), kTag, kTagBytes) != 0)
    return fail("verifying key: not an encoded key");
  const std::uint32_t k = get_u32(bytes, kTagBytes), fixed = get_u32(bytes, kTagBytes + 4),
                      permutation = get_u32(bytes, kTagBytes + 8);
  if (k < 3 || static_cast<int>(k) > Params::max_k || static_cast<int>(k) > Domain::max_k)
    return fail("verifying key: k = " + std::to_string(k) + " is outside 3.." + std::to_string(Params::max_k));
  if (fixed != cs.num_fixed() || permutation != cs.equality().size())
    return fail("verifying key: " + std::to_string(fixed) + " fixed and " + std::to_string(permutation) +
                " permutation commitments for a circuit of " + std::to_string(cs.num_fixed()) + " and " +
                std::to_string(cs.equality().size()));
  const std::size_t points = std::size_t{fixed} + permutation;
  // Example: 2 fixed and 1 permutation commitment need exactly 20 + 3 * 65 + 64 = 279 bytes. This
  // exact check also keeps the digest comparison at the end within the buffer.
  if (bytes.size() != head + points * kPointBytes + 64) return fail("verifying key: wrong length");

  VerifyingKey vk;
  vk.k = k;
  vk.cs = std::move(cs);
  std::size_t at = head;
  // Points are read in the order written: the first `fixed` go to the fixed commitments, the rest
  // to the permutation ones.
  for (std::size_t i = 0; i < points; ++i, at += kPointBytes) {
    auto p = get_point(bytes.subspan(at).first<kPointBytes>());
    if (!p) return fail(p.error().context("verifying key: commitment " + std::to_string(i)));
    (i < fixed ? vk.fixed_commitments : vk.permutation_commitments).push_back(*p);
  }
  vk.domain = std::make_shared<const Domain>(static_cast<int>(k));
  vk.evaluator = std::make_shared<const Evaluator>(vk.cs);
  // Recomputed from the decoded k, cs and commitments, then compared with the trailing 64 bytes.
  vk.digest = verifying_key_digest(vk);
  if (!std::equal(vk.digest.begin(), vk.digest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)))
    return fail("verifying key: the digest does not match the key");
  return vk;
}

}  // namespace zuv::zk

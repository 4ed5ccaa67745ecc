#include "orchard/redpallas.hpp"

#include <sodium.h>

#include "common/blake2b.hpp"
#include "common/secret.hpp"
#include "orchard/group_hash.hpp"
#include "orchard/value_commitment.hpp"

namespace zuv::orchard {

using pasta::Fq;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

namespace {

constexpr const char* kInvalidSignature = "Invalid signature.";
constexpr const char* kMalformedKey = "Malformed verification key encoding.";

const PallasFixedBase& spend_auth_base() {
  static const PallasFixedBase g(group_hash("z.cash:Orchard", "G"));
  return g;
}

// H*(parts) = LEOS2IP_512(BLAKE2b-512("Zcash_RedPallasH", parts)) mod q.
Fq hash_to_scalar(std::initializer_list<std::span<const std::uint8_t>> parts) {
  auto digest = blake2b_personal<64>("Zcash_RedPallasH", parts);
  const Fq s = Fq::from_wide(digest);
  sodium_memzero(digest.data(), digest.size());
  return s;
}

}  // namespace

const PallasFixedBase& redpallas_base(RedPallasKind kind) {
  switch (kind) {
    case RedPallasKind::SpendAuth:
      return spend_auth_base();
    case RedPallasKind::Binding:
      return value_commit_r_base();
  }
  return spend_auth_base();
}

PallasPoint redpallas_verification_key(RedPallasKind kind, const Fq& sk) { return redpallas_base(kind).mul(sk); }

Fq randomize_signing_key(const Fq& sk, const Fq& alpha) { return sk + alpha; }

PallasPoint randomize_verification_key(const PallasPoint& vk, const Fq& alpha) {
  return vk + spend_auth_base().mul(alpha);
}

RedPallasSignature redpallas_sign(RedPallasKind kind, const Fq& sk, std::span<const std::uint8_t> msg, Rng& rng) {
  const PallasFixedBase& base = redpallas_base(kind);
  const auto vk_bytes = base.mul(sk).to_bytes();
  SecretArray<80> t;
  rng.fill(t.span());
  Fq r = hash_to_scalar({t.span(), vk_bytes, msg});
  const auto r_bytes = base.mul(r).to_bytes();
  Fq s = r + hash_to_scalar({r_bytes, vk_bytes, msg}) * sk;
  RedPallasSignature sig{};
  std::copy(r_bytes.begin(), r_bytes.end(), sig.begin());
  const auto s_bytes = s.to_bytes();
  std::copy(s_bytes.begin(), s_bytes.end(), sig.begin() + 32);
  sodium_memzero(&r, sizeof r);
  sodium_memzero(&s, sizeof s);
  return sig;
}

Result<void> redpallas_verify(RedPallasKind kind, std::span<const std::uint8_t, 32> vk, std::span<const std::uint8_t> msg,
                              std::span<const std::uint8_t, 64> sig) {
  const auto vk_point = PallasPoint::from_bytes_vartime(vk);
  if (!vk_point) return fail(kMalformedKey);
  const auto r_bytes = sig.subspan<0, 32>();
  const auto r_point = PallasPoint::from_bytes_vartime(r_bytes);
  if (!r_point) return fail(kInvalidSignature);
  // R must be exactly the canonical encoding of the point it names.
  const auto r_again = r_point->to_bytes();
  if (!std::equal(r_again.begin(), r_again.end(), r_bytes.begin())) return fail(kInvalidSignature);
  const auto s = Fq::from_bytes(sig.subspan<32, 32>());
  if (!s) return fail(kInvalidSignature);
  const Fq c = hash_to_scalar({r_bytes, vk, msg});
  // The cofactor is 1: check [S]B = R + [c]vk.
  if (!(redpallas_base(kind).mul(*s) == *r_point + vk_point->mul(c))) return fail(kInvalidSignature);
  return {};
}

}  // namespace zuv::orchard

/*
 * Derives and holds the key components. SpendingKey::from_bytes expands ask and then runs
 * FullViewingKey::derive_from as a check, so a spending key exists only when its viewing keys do.
 * derive_from and FullViewingKey::from_bytes both set ak, nk and rivk before calling derive.
 * derive draws rivk_internal and, for each scope slot (0 external, 1 internal), fills ivk through
 * commit_ivk and dk and ovk through prf_expand. IncomingViewingKey keeps one slot's dk and ivk and
 * turns diversifier indices into addresses.
 */
#include "orchard/keys.hpp"

#include <sodium.h>

#include <algorithm>

#include "orchard/ff1.hpp"
#include "orchard/group_hash.hpp"
#include "orchard/prf.hpp"
#include "orchard/sinsemilla.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

namespace {

Fq fq_of_fp(const Fp& x) {
  // Every base-field value is below q, so it is a canonical scalar as it stands.
  return Fq::from_bytes(x.to_bytes()).value();
}

}  // namespace

const PallasFixedBase& spend_auth_base() {
  static const PallasFixedBase base(group_hash("z.cash:Orchard", "G"));
  return base;
}

// Commits to ak followed by nk under rivk. An x of 0 is refused, since ivk = 0 would make
// address_for give the identity as pk_d.
std::optional<Fq> commit_ivk(const Fp& ak, const Fp& nk, const Fq& rivk) {
  BitString bits;
  bits.append_field(ak);
  bits.append_field(nk);
  const std::optional<Fp> x = sinsemilla_short_commit(rivk, "z.cash:Orchard-CommitIvk", bits);
  if (!x || x->is_zero()) return std::nullopt;
  return fq_of_fp(*x);
}

// --- SpendingKey ---

SpendingKey::~SpendingKey() { sodium_memzero(&ask_, sizeof ask_); }

// ask = ToScalar(PRF^expand(sk, [0x06])). The top bit of the encoded [ask]G marks an odd y, and
// Fq::select then swaps in -ask, so the stored ask gives an even-y ak.
std::optional<SpendingKey> SpendingKey::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  SpendingKey sk(bytes);
  static constexpr std::uint8_t kAsk[1] = {0x06};
  const Fq ask = to_scalar(prf_expand(sk.sk_.span(), {kAsk}));
  if (ask.is_zero()) return std::nullopt;
  // ak is public, so branching on its sign is fine; ask is negated without one.
  const bool odd_y = (spend_auth_base().mul(ask).to_bytes()[31] >> 7) != 0;
  sk.ask_ = Fq::select(ask, -ask, odd_y);
  // The viewing keys are derived here only to test that both ivks exist, then dropped;
  // from_spending_key derives them again.
  if (!FullViewingKey::derive_from(sk)) return std::nullopt;
  return sk;
}

// --- FullViewingKey ---

FullViewingKey::~FullViewingKey() {
  sodium_memzero(&nk_, sizeof nk_);
  sodium_memzero(&rivk_, sizeof rivk_);
  sodium_memzero(&rivk_internal_, sizeof rivk_internal_);
  sodium_memzero(ivk_, sizeof ivk_);
}

// rivk_internal has to be drawn before the loop, which reads it for s = 1. Tag 0x82 gives 64
// bytes: the first 32 become dk and the last 32 become ovk.
bool FullViewingKey::derive() {
  const Fp::Bytes ak = ak_.to_bytes(), nk = nk_.to_bytes();
  static constexpr std::uint8_t kInternal[1] = {0x83}, kDkOvk[1] = {0x82};
  {
    const SecretArray<32> k(rivk_.to_bytes());
    rivk_internal_ = to_scalar(prf_expand(k.span(), {kInternal, ak, nk}));
  }
  for (int s = 0; s < 2; ++s) {
    const Fq& rivk = s == 0 ? rivk_ : rivk_internal_;
    const std::optional<Fq> ivk = commit_ivk(ak_, nk_, rivk);
    // A failure in either scope fails the key. Both callers then discard the partly filled object.
    if (!ivk) return false;
    ivk_[s] = *ivk;
    const SecretArray<32> k(rivk.to_bytes());
    const SecretArray<64> r = prf_expand(k.span(), {kDkOvk, ak, nk});
    std::copy(r.data(), r.data() + 32, dk_[s].data());
    std::copy(r.data() + 32, r.data() + 64, ovk_[s].data());
  }
  return true;
}

// nk = ToBase(PRF^expand(sk, [0x07])) and rivk = ToScalar(PRF^expand(sk, [0x08])). ak is the
// x-coordinate of [ask]G.
std::optional<FullViewingKey> FullViewingKey::derive_from(const SpendingKey& sk) {
  static constexpr std::uint8_t kNk[1] = {0x07}, kRivk[1] = {0x08};
  FullViewingKey fvk;
  fvk.nk_ = to_base(prf_expand(sk.bytes().span(), {kNk}));
  fvk.rivk_ = to_scalar(prf_expand(sk.bytes().span(), {kRivk}));
  fvk.ak_point_ = spend_auth_base().mul(sk.ask());
  fvk.ak_ = fvk.ak_point_.extract();
  if (!fvk.derive()) return std::nullopt;
  return fvk;
}

FullViewingKey FullViewingKey::from_spending_key(const SpendingKey& sk) {
  // A SpendingKey exists only when its viewing keys are valid.
  return *derive_from(sk);
}

// The layout is ak at bytes 0-31, nk at 32-63 and rivk at 64-95; to_bytes writes the same layout.
Result<FullViewingKey> FullViewingKey::from_bytes(std::span<const std::uint8_t, kFullViewingKeySize> bytes) {
  FullViewingKey fvk;
  const auto ak_bytes = bytes.subspan<0, 32>();
  // ak is an x-coordinate; the point it names is the one with even y.
  const auto ak_point = (ak_bytes[31] & 0x80) ? std::nullopt : PallasPoint::from_bytes_vartime(ak_bytes);
  if (!ak_point || ak_point->is_identity()) return fail("invalid full viewing key: ak is not a valid point");
  const auto nk = Fp::from_bytes(bytes.subspan<32, 32>());
  if (!nk) return fail("invalid full viewing key: nk is not canonical");
  const auto rivk = Fq::from_bytes(bytes.subspan<64, 32>());
  if (!rivk) return fail("invalid full viewing key: rivk is not canonical");
  fvk.ak_point_ = *ak_point;
  fvk.ak_ = ak_point->extract();
  fvk.nk_ = *nk;
  fvk.rivk_ = *rivk;
  if (!fvk.derive()) return fail("invalid full viewing key: ivk is zero or undefined");
  return fvk;
}

std::array<std::uint8_t, kFullViewingKeySize> FullViewingKey::to_bytes() const {
  std::array<std::uint8_t, kFullViewingKeySize> out{};
  const auto ak = ak_.to_bytes(), nk = nk_.to_bytes(), rivk = rivk_.to_bytes();
  std::copy(ak.begin(), ak.end(), out.begin());
  std::copy(nk.begin(), nk.end(), out.begin() + 32);
  std::copy(rivk.begin(), rivk.end(), out.begin() + 64);
  return out;
}

// An unkeyed BLAKE2b-256 of the 96-byte encoding, personalised with the 16 bytes in pers.
std::array<std::uint8_t, 32> FullViewingKey::fingerprint() const {
  const auto raw = to_bytes();
  std::uint8_t pers[crypto_generichash_blake2b_PERSONALBYTES] = {'Z', 'c', 'a', 's', 'h', 'O', 'r', 'c',
                                                                 'h', 'a', 'r', 'd', 'F', 'V', 'F', 'P'};
  std::array<std::uint8_t, 32> out{};
  crypto_generichash_blake2b_salt_personal(out.data(), out.size(), raw.data(), raw.size(), nullptr, 0, nullptr,
                                           pers);
  return out;
}

IncomingViewingKey FullViewingKey::ivk(Scope scope) const {
  const int s = scope == Scope::External ? 0 : 1;
  return IncomingViewingKey(dk_[s], ivk_[s]);
}

SecretArray<32> FullViewingKey::ovk(Scope scope) const { return ovk_[scope == Scope::External ? 0 : 1]; }

Address FullViewingKey::address_at(const DiversifierIndex& j, Scope scope) const { return ivk(scope).address_at(j); }

// Every other field is derived from ak, nk and rivk, so these three decide equality.
bool FullViewingKey::operator==(const FullViewingKey& o) const {
  return ak_ == o.ak_ && nk_ == o.nk_ && rivk_ == o.rivk_;
}

// --- IncomingViewingKey ---

IncomingViewingKey::~IncomingViewingKey() { sodium_memzero(&ivk_, sizeof ivk_); }

// dk is taken as raw bytes; only the ivk half is checked.
Result<IncomingViewingKey> IncomingViewingKey::from_bytes(std::span<const std::uint8_t, kIncomingViewingKeySize> bytes) {
  const auto ivk = Fq::from_bytes(bytes.subspan<32, 32>());
  if (!ivk || ivk->is_zero()) return fail("invalid incoming viewing key");
  return IncomingViewingKey(SecretArray<32>(bytes.subspan<0, 32>()), *ivk);
}

SecretArray<kIncomingViewingKeySize> IncomingViewingKey::to_bytes() const {
  SecretArray<kIncomingViewingKeySize> out;
  std::copy(dk_.data(), dk_.data() + 32, out.data());
  auto ivk = ivk_.to_bytes();
  std::copy(ivk.begin(), ivk.end(), out.data() + 32);
  // The serialised ivk sits in a plain local array, so it is wiped once it has been copied.
  sodium_memzero(ivk.data(), ivk.size());
  return out;
}

Diversifier IncomingViewingKey::diversifier_at(const DiversifierIndex& j) const {
  return ff1_diversifier(dk_.span(), j);
}

Address IncomingViewingKey::address_for(const Diversifier& d) const {
  return Address(d, diversify_hash(d).mul(ivk_));
}

Address IncomingViewingKey::address_at(const DiversifierIndex& j) const { return address_for(diversifier_at(j)); }

}  // namespace zuv::orchard

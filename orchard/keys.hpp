#pragma once
// Key components derived from a 32-byte spending key:
//   ask  spend authorising key (negated so that ak has an even y),
//   ak   its validating key, nk the nullifier key, rivk the commitment
//        randomness of ivk (plus rivk_internal for the change scope),
//   ivk  incoming viewing key = CommitIvk_rivk(ak, nk), never 0,
//   dk, ovk  diversifier key and outgoing viewing key, per scope.
// Objects holding secrets wipe them when they die.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "orchard/address.hpp"
#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

// External addresses are handed to payers; internal ones receive change.
enum class Scope { External, Internal };

inline constexpr std::size_t kFullViewingKeySize = 96;
inline constexpr std::size_t kIncomingViewingKeySize = 64;

// The generator of spend authorisation, GroupHash("z.cash:Orchard", "G").
const PallasFixedBase& spend_auth_base();

class SpendingKey {
 public:
  // Nothing when the key is unusable: ask = 0, or an ivk (either scope) of 0
  // or undefined. Happens with negligible probability; ZIP 32 callers report
  // it as an invalid seed.
  static std::optional<SpendingKey> from_bytes(std::span<const std::uint8_t, 32> bytes);

  ~SpendingKey();
  SpendingKey(const SpendingKey&) = default;
  SpendingKey& operator=(const SpendingKey&) = default;

  const SecretArray<32>& bytes() const { return sk_; }
  // ask, already negated where needed so that [ask]G has an even y.
  const Fq& ask() const { return ask_; }

 private:
  explicit SpendingKey(std::span<const std::uint8_t, 32> bytes) : sk_(bytes) {}
  SecretArray<32> sk_;
  Fq ask_;
};

class IncomingViewingKey {
 public:
  IncomingViewingKey(const SecretArray<32>& dk, const Fq& ivk) : dk_(dk), ivk_(ivk) {}
  ~IncomingViewingKey();
  IncomingViewingKey(const IncomingViewingKey&) = default;
  IncomingViewingKey& operator=(const IncomingViewingKey&) = default;

  // dk || I2LEOSP256(ivk). Decoding refuses ivk = 0 or ivk >= q.
  static Result<IncomingViewingKey> from_bytes(std::span<const std::uint8_t, kIncomingViewingKeySize> bytes);
  [[nodiscard]] SecretArray<kIncomingViewingKeySize> to_bytes() const;

  [[nodiscard]] Diversifier diversifier_at(const DiversifierIndex& j) const;
  [[nodiscard]] Address address_at(const DiversifierIndex& j) const;
  // The address of a diversifier, pk_d = [ivk] DiversifyHash(d).
  [[nodiscard]] Address address_for(const Diversifier& d) const;

  const Fq& ivk() const { return ivk_; }
  const SecretArray<32>& dk() const { return dk_; }

 private:
  SecretArray<32> dk_;
  Fq ivk_;
};

class FullViewingKey {
 public:
  static FullViewingKey from_spending_key(const SpendingKey& sk);
  // I2LEOSP256(ak) || I2LEOSP256(nk) || I2LEOSP256(rivk). Refuses: ak not the
  // x-coordinate of a point (ak = 0, no square root, x >= p or a set top bit),
  // nk >= p, rivk >= q, or a derived ivk of 0 or undefined in either scope.
  static Result<FullViewingKey> from_bytes(std::span<const std::uint8_t, kFullViewingKeySize> bytes);
  [[nodiscard]] std::array<std::uint8_t, kFullViewingKeySize> to_bytes() const;
  // BLAKE2b-256 "ZcashOrchardFVFP" of the encoding; its first 4 bytes are the tag.
  [[nodiscard]] std::array<std::uint8_t, 32> fingerprint() const;

  ~FullViewingKey();
  FullViewingKey(const FullViewingKey&) = default;
  FullViewingKey& operator=(const FullViewingKey&) = default;

  const Fp& ak() const { return ak_; }
  // The point whose x-coordinate is ak, with even y.
  const PallasPoint& ak_point() const { return ak_point_; }
  const Fp& nk() const { return nk_; }
  const Fq& rivk(Scope scope) const { return scope == Scope::External ? rivk_ : rivk_internal_; }

  [[nodiscard]] IncomingViewingKey ivk(Scope scope) const;
  [[nodiscard]] SecretArray<32> ovk(Scope scope) const;
  [[nodiscard]] Address address_at(const DiversifierIndex& j, Scope scope) const;

  bool operator==(const FullViewingKey& o) const;

 private:
  friend class SpendingKey;
  FullViewingKey() = default;
  static std::optional<FullViewingKey> derive_from(const SpendingKey& sk);
  // Fills rivk_internal_ and the per-scope ivk/dk/ovk; false when an ivk is 0 or undefined.
  bool derive();

  Fp ak_;
  PallasPoint ak_point_;
  Fp nk_;
  Fq rivk_, rivk_internal_;
  Fq ivk_[2];
  SecretArray<32> dk_[2], ovk_[2];
};

// CommitIvk: the x-coordinate of SinsemillaShortCommit over ak and nk (255
// bits each) under "z.cash:Orchard-CommitIvk", as a scalar. Nothing when it
// is 0 or the commitment is undefined.
std::optional<Fq> commit_ivk(const Fp& ak, const Fp& nk, const Fq& rivk);

}  // namespace zuv::orchard

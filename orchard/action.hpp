#pragma once
// One action of a bundle: the spend of one note and the creation of another,
// as they travel. Components are kept in their canonical byte encodings; they
// are checked once, when the action is formed, so every Action that exists
// holds valid encodings.
#include <array>
#include <cstdint>

#include "common/error.hpp"
#include "orchard/proof.hpp"
#include "pasta/pallas.hpp"

namespace zuv::orchard {

using pasta::PallasAffine;

using EncCiphertext = std::array<std::uint8_t, 580>;
using OutCiphertext = std::array<std::uint8_t, 80>;
using Signature = std::array<std::uint8_t, 64>;

class Action {
 public:
  // Refuses, in this order: a non-canonical nullifier or note commitment, an
  // rk or cv_net that is not a point ("invalid cryptographic encoding", rk:
  // "Malformed verification key encoding."), the identity as rk, and an epk
  // that is not a point other than the identity.
  static Result<Action> form(const Bytes32& nf, const Bytes32& rk, const Bytes32& cmx, const Bytes32& epk,
                             const EncCiphertext& enc_ciphertext, const OutCiphertext& out_ciphertext,
                             const Bytes32& cv_net, const Signature& spend_auth_sig = {});

  const Bytes32& nf() const { return nf_; }
  const Bytes32& rk() const { return rk_; }
  const Bytes32& cmx() const { return cmx_; }
  const Bytes32& epk() const { return epk_; }
  // The ephemeral key as decoded when the action was formed (never the
  // identity), so trial decryption need not decode it again.
  const PallasAffine& epk_point() const { return epk_point_; }
  const EncCiphertext& enc_ciphertext() const { return enc_; }
  const OutCiphertext& out_ciphertext() const { return out_; }
  const Bytes32& cv_net() const { return cv_net_; }
  // All zero until the action is signed.
  const Signature& spend_auth_sig() const { return sig_; }

  Action with_signature(const Signature& sig) const {
    Action a = *this;
    a.sig_ = sig;
    return a;
  }

  bool operator==(const Action&) const = default;

 private:
  Action() = default;
  Bytes32 nf_{}, rk_{}, cmx_{}, epk_{};
  PallasAffine epk_point_;
  EncCiphertext enc_{};
  OutCiphertext out_{};
  Bytes32 cv_net_{};
  Signature sig_{};
};

}  // namespace zuv::orchard

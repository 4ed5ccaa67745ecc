#include "orchard/proof.hpp"

#include <sodium.h>

#include "common/blake2b.hpp"
#include "orchard/chacha12.hpp"

namespace zuv::orchard {

// The placeholder proof is a 32-byte random blinding followed by a keyed
// expansion of a hash over the key, the blinding and every public input, so
// any changed input or proof byte changes what the verifier expects.
class VerifyingKey {
 public:
  Bytes32 digest{};
};
class ProvingKey {
 public:
  Bytes32 digest{};
};

namespace {

constexpr char kKeyPersonal[] = "zuv-action-keys_";
constexpr char kProofPersonal[] = "zuv-action-proof";
constexpr std::size_t kBlinding = 32;

Bytes32 circuit_digest() {
  static constexpr char description[] = "action statement, placeholder proof, version 1";
  return blake2b_personal<32>(kKeyPersonal, {std::span(reinterpret_cast<const std::uint8_t*>(description),
                                                       sizeof description - 1)});
}

Bytes32 expansion_key(const Bytes32& key_digest, std::span<const std::uint8_t> blinding,
                      std::span<const ActionInstance> instances) {
  std::vector<std::uint8_t> msg;
  msg.reserve(32 + kBlinding + 8 + instances.size() * (5 * 32 + 1));
  msg.insert(msg.end(), key_digest.begin(), key_digest.end());
  msg.insert(msg.end(), blinding.begin(), blinding.end());
  const std::uint64_t n = instances.size();
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  for (const auto& in : instances) {
    for (const Bytes32* part : {&in.anchor, &in.cv_net, &in.nf, &in.rk, &in.cmx})
      msg.insert(msg.end(), part->begin(), part->end());
    msg.push_back(static_cast<std::uint8_t>((in.enable_spend ? 1 : 0) | (in.enable_output ? 2 : 0)));
  }
  return blake2b_personal<32>(kProofPersonal, {std::span<const std::uint8_t>(msg)});
}

void expand(const Bytes32& key, std::span<std::uint8_t> out) {
  ChaChaStream stream(key, 20);
  stream.fill(out);
}

}  // namespace

const VerifyingKey& verifying_key() {
  static const VerifyingKey vk = [] {
    VerifyingKey k;
    k.digest = circuit_digest();
    return k;
  }();
  return vk;
}

const ProvingKey& proving_key() {
  static const ProvingKey pk = [] {
    ProvingKey k;
    k.digest = circuit_digest();
    return k;
  }();
  return pk;
}

Result<std::vector<std::uint8_t>> create_proof(const ProvingKey& pk, std::span<const ActionInstance> instances,
                                               std::span<const ActionWitness> witnesses, Rng& rng) {
  if (instances.empty()) return fail("no actions to prove");
  if (witnesses.size() != instances.size()) return fail("one witness per action is required");
  std::vector<std::uint8_t> proof(proof_size(instances.size()));
  const std::span<std::uint8_t> all(proof);
  rng.fill(all.first(kBlinding));
  expand(expansion_key(pk.digest, all.first(kBlinding), instances), all.subspan(kBlinding));
  return proof;
}

Result<void> verify_proof(const VerifyingKey& vk, std::span<const ActionInstance> instances,
                          std::span<const std::uint8_t> proof) {
  if (instances.empty()) return fail("invalid Halo2 proof: no actions");
  if (proof.size() != proof_size(instances.size()))
    return fail("invalid Halo2 proof: proof length does not match the action count");
  std::vector<std::uint8_t> expected(proof.size() - kBlinding);
  expand(expansion_key(vk.digest, proof.first(kBlinding), instances), expected);
  if (sodium_memcmp(expected.data(), proof.data() + kBlinding, expected.size()) != 0)
    return fail("invalid Halo2 proof: proof does not match the public inputs");
  return {};
}

}  // namespace zuv::orchard

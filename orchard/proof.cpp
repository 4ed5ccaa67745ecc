#include "orchard/proof.hpp"

#include <optional>

#include "common/parallel.hpp"
#include "orchard/circuit_action.hpp"
#include "orchard/keys.hpp"
#include "orchard/merkle_path.hpp"
#include "orchard/note.hpp"
#include "pasta/pallas.hpp"
#include "orchard/redpallas.hpp"
#include "orchard/value_commitment.hpp"
#include "zk/params.hpp"
#include "zk/proof_layout.hpp"
#include "zk/prover.hpp"
#include "zk/verifier.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasPoint;

// The keys are the action circuit's (circuit_action.hpp): the verifying key
// from the generated data, the proving key built on first use; these classes
// only give the interface its opaque types.
class ProvingKey {
 public:
  explicit ProvingKey(const zk::ProvingKey& k) : key(k) {}
  const zk::ProvingKey& key;
};
class VerifyingKey {
 public:
  explicit VerifyingKey(const zk::VerifyingKey& k) : key(k) {}
  const zk::VerifyingKey& key;
};

namespace {

// The prover refuses what the statement would not accept, so a faulty
// witness fails at the builder instead of at every verifier.
Result<void> check_witness(const ActionInstance& in, const ActionWitness& w) {
  auto bad = [](const char* what) {
    return fail(std::string("witness does not satisfy the action statement: ") + what);
  };
  const auto g_d_old = PallasPoint::from_bytes_vartime(w.g_d_old), pk_d_old = PallasPoint::from_bytes_vartime(w.pk_d_old);
  const auto g_d_new = PallasPoint::from_bytes_vartime(w.g_d_new), pk_d_new = PallasPoint::from_bytes_vartime(w.pk_d_new);
  const auto cm_old = PallasPoint::from_bytes_vartime(w.cm_old), ak = PallasPoint::from_bytes_vartime(w.ak);
  const auto rho_old = Fp::from_bytes(w.rho_old), psi_old = Fp::from_bytes(w.psi_old), nk = Fp::from_bytes(w.nk);
  const auto psi_new = Fp::from_bytes(w.psi_new);
  const auto rcm_old = Fq::from_bytes(w.rcm_old), rcm_new = Fq::from_bytes(w.rcm_new), alpha = Fq::from_bytes(w.alpha);
  const auto rivk = Fq::from_bytes(w.rivk), rcv = Fq::from_bytes(w.rcv);
  if (!g_d_old || !pk_d_old || !g_d_new || !pk_d_new || !cm_old || !ak || !rho_old || !psi_old || !nk || !psi_new ||
      !rcm_old || !rcm_new || !alpha || !rivk || !rcv)
    return bad("malformed witness");

  if (!in.enable_spend && w.v_old != 0) return bad("spends are disabled");
  if (!in.enable_output && w.v_new != 0) return bad("outputs are disabled");

  const auto cm = note_commitment(*g_d_old, *pk_d_old, w.v_old, *rho_old, *psi_old, *rcm_old);
  if (!cm || !(*cm == *cm_old)) return bad("spent note commitment");
  if (w.v_old != 0) {
    MerklePath path;
    path.position = w.position;
    for (std::size_t l = 0; l < kMerkleDepth; ++l) {
      const auto node = Fp::from_bytes(w.path[l]);
      if (!node) return bad("malformed witness");
      path.siblings[l] = *node;
    }
    if (path.root(cm_old->extract()).to_bytes() != in.anchor) return bad("Merkle path");
  }
  const auto ivk = commit_ivk(ak->extract(), *nk, *rivk);
  if (!ivk || !(g_d_old->mul(*ivk) == *pk_d_old)) return bad("spent note address");
  const Fp nf = derive_nullifier(*nk, *rho_old, *psi_old, *cm_old);
  if (nf.to_bytes() != in.nf) return bad("nullifier");
  if (randomize_verification_key(*ak, *alpha).to_bytes() != in.rk) return bad("randomised key");
  const auto cm_new = note_commitment(*g_d_new, *pk_d_new, w.v_new, nf, *psi_new, *rcm_new);
  if (!cm_new || cm_new->extract().to_bytes() != in.cmx) return bad("new note commitment");
  const Fq v_net = Fq::from_u64(w.v_old) - Fq::from_u64(w.v_new);
  if (value_commit(v_net, *rcv).to_bytes() != in.cv_net) return bad("value commitment");
  return {};
}

}  // namespace

const ProvingKey& proving_key() {
  static const ProvingKey pk(circuit::action_proving_key());
  return pk;
}

const VerifyingKey& verifying_key() {
  // The commitment parameters come with the key: deriving them is the larger
  // part of its cost, and a first user on the calling thread spreads it over
  // the pool, where the first proof checked inside a pool task would not.
  static const VerifyingKey vk = [] {
    (void)zk::Params::get();
    return VerifyingKey(circuit::action_verifying_key());
  }();
  return vk;
}

Result<std::vector<std::uint8_t>> create_proof(const ProvingKey& pk, std::span<const ActionInstance> instances,
                                               std::span<const ActionWitness> witnesses, Rng& rng) {
  if (instances.empty()) return fail("no actions to prove");
  if (witnesses.size() != instances.size()) return fail("one witness per action is required");
  const std::size_t n = instances.size();
  // Each action is checked natively and laid out on its own; the actions are
  // independent, so they spread over the worker pool.
  std::vector<std::optional<Error>> errors(n);
  std::vector<std::optional<zk::Assignment>> laid_out(n);
  const circuit::ActionCircuit& circuit = circuit::ActionCircuit::get();
  parallel_for(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (auto ok = check_witness(instances[i], witnesses[i]); !ok) {
        errors[i] = ok.error();
        continue;
      }
      const auto values = circuit::decode_action(instances[i], witnesses[i]);
      if (!values) {
        errors[i] = values.error().context("witness does not satisfy the action statement: malformed witness");
        continue;
      }
      laid_out[i].emplace(std::move(*circuit.synthesize(circuit::plan_action(*values)).asg));
    }
  });
  for (std::size_t i = 0; i < n; ++i)
    if (errors[i]) return fail(*errors[i]);
  std::vector<zk::Assignment> assignments;
  assignments.reserve(n);
  for (auto& a : laid_out) assignments.push_back(std::move(*a));
  // Each action passed the native check above; the debug builds' circuit
  // check would only repeat it, at a fifth of the proving time.
  auto proof = zk::create_proof(zk::Params::get(), pk.key, assignments, rng, proof_size(n), {.debug_check = false});
  if (!proof) return fail(proof.error().context("proving failed"));
  return proof;
}

namespace {

constexpr const char* kMismatch = "invalid Halo2 proof: proof does not match the public inputs";

// Every check of verify_proof before the proof system's: the length, the
// padding and the public inputs' encodings. Returns the proof system's inputs.
Result<std::vector<zk::PublicInputs>> prepare(const VerifyingKey& vk, std::span<const ActionInstance> instances,
                                              std::span<const std::uint8_t> proof) {
  if (instances.empty()) return fail("invalid Halo2 proof: no actions");
  if (proof.size() != proof_size(instances.size()))
    return fail("invalid Halo2 proof: proof length does not match the action count");
  // The bytes after the proof's elements are zero: otherwise one proof would
  // have many encodings, and a copy with other padding another transaction id.
  const std::size_t length = zk::proof_length(vk.key, instances.size());
  for (std::size_t i = length; i < proof.size(); ++i)
    if (proof[i] != 0) return fail("invalid Halo2 proof: nonzero padding");
  // Decoding the points costs a square root each: done for all actions at
  // once on the pool, then checked in order, so the first bad action is the
  // one reported whatever the thread count.
  std::vector<Result<circuit::PublicValues>> decoded(instances.size());
  parallel_for(instances.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) decoded[i] = circuit::decode_public(instances[i]);
  });
  std::vector<zk::PublicInputs> inputs;
  inputs.reserve(instances.size());
  for (const auto& pub : decoded) {
    if (!pub) return fail(pub.error().context(kMismatch));
    inputs.push_back({std::vector<Fp>(pub->begin(), pub->end())});
  }
  return inputs;
}

}  // namespace

Result<void> verify_proof(const VerifyingKey& vk, std::span<const ActionInstance> instances,
                          std::span<const std::uint8_t> proof) {
  auto inputs = prepare(vk, instances, proof);
  if (!inputs) return fail(inputs.error());
  if (auto ok = zk::verify_proof(zk::Params::get(), vk.key, *inputs, proof); !ok)
    return fail(ok.error().context(kMismatch));
  return {};
}

std::expected<void, ProofFailure> verify_proofs(const VerifyingKey& vk, std::span<const ProofStatement> statements) {
  const std::size_t n = statements.size();
  // The cheap checks of every statement on the pool (each one's decoding
  // then runs on its thread); the proofs before the first refused there go
  // to the proof system as one batch.
  std::vector<std::optional<Result<std::vector<zk::PublicInputs>>>> prepared(n);
  parallel_for(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      prepared[i].emplace(prepare(vk, statements[i].instances, statements[i].proof));
  });
  std::size_t good = 0;
  while (good < n && *prepared[good]) ++good;
  std::vector<zk::BatchEntry> batch;
  batch.reserve(good);
  for (std::size_t i = 0; i < good; ++i) batch.push_back({**prepared[i], statements[i].proof});
  if (auto ok = zk::verify_proofs(zk::Params::get(), vk.key, batch); !ok)
    return std::unexpected(ProofFailure{ok.error().index, ok.error().error.context(kMismatch)});
  if (good < n) return std::unexpected(ProofFailure{good, prepared[good]->error()});
  return {};
}

}  // namespace zuv::orchard

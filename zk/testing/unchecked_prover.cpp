// The test-only prover: the prover through its seam, with the cheats of
// zk/testing.hpp. Built into zuv_zk_testing alone, which only tests link.
#include "zk/proof_layout.hpp"
#include "zk/prover_seam.hpp"
#include "zk/testing.hpp"
#include "zk/testing/hooks.hpp"
#include "zk/testing/lookup_stand_in.hpp"

namespace zuv::zk::testing {

namespace {

class CheatingSeam final : public detail::ProverSeam {
 public:
  CheatingSeam(Cheats cheats, std::size_t usable) : cheats_(cheats), usable_(usable) {}

  // With zero_lookup_tail, inputs missing from the table are replaced.
  void sorted_lookup_inputs(std::vector<Fp>& a, std::span<const Fp> table) const override {
    if (cheats_.zero_lookup_tail) stand_in_missing_inputs(a, table);
  }

  // The relaxation Z(w^u) in {0, 1} tempts one to hide a broken copy.
  void permutation_product(std::vector<Fp>& z, std::size_t chunk) const override {
    if (cheats_.zero_permutation_tail) zero(z, chunk == 0 ? 1 : 0);
  }

  void lookup_product(std::vector<Fp>& z) const override {
    if (cheats_.zero_lookup_tail) zero(z, 1);
  }

 private:
  // Rows from .. u; the prover blinds the rows after u.
  void zero(std::vector<Fp>& z, std::size_t from) const {
    for (std::size_t j = from; j <= usable_; ++j) z[j] = Fp::zero();
  }

  Cheats cheats_;
  std::size_t usable_;
};

// Changes nothing; keeps each committed polynomial's rows and the random
// polynomial's coefficients.
class RecordingSeam final : public detail::ProverSeam {
 public:
  void sorted_lookup_inputs(std::vector<Fp>&, std::span<const Fp>) const override {}
  void permutation_product(std::vector<Fp>&, std::size_t) const override {}
  void lookup_product(std::vector<Fp>&) const override {}
  void committing(std::vector<Fp>& values) const override { committed.push_back(values); }
  void opening(const ProverContext&, const ProofLayout& layout, const Challenges&,
               std::vector<multiopen::Opened>& polys) const override {
    const auto& r = polys[layout.find(OpenedPoly::Kind::random, 0, 0)].coeffs;
    random.assign(r.begin(), r.end());
  }

  mutable std::vector<std::vector<Fp>> committed;
  mutable std::vector<Fp> random;
};

}  // namespace

Result<RecordedProof> prove_recording_columns(const Params& params, const ProvingKey& pk,
                                              std::span<const Assignment> instances, Rng& rng, std::size_t length) {
  const RecordingSeam seam;
  std::vector<std::vector<Fp>> masks;
  const detail::OpeningSeam opening{Fp::zero(), Fp::zero(), std::nullopt, &masks};
  const HookScope scope(&opening);
  auto proof = prove_through_seam(params, pk, instances, rng, length, seam);
  if (!proof) return fail(proof.error());
  if (masks.empty()) return fail("the prover drew no masking polynomial for its opening");
  // A challenge refused starts the proof again: the last attempt's are the last ones.
  const ProofLayout layout = proof_layout(pk.vk, instances.size());
  const std::size_t count = layout.run(ProofLayout::Section::random).first;
  if (seam.committed.size() < count) return fail("the prover committed fewer polynomials than its layout has");
  RecordedProof out;
  out.proof = std::move(*proof);
  out.committed.assign(seam.committed.end() - static_cast<std::ptrdiff_t>(count), seam.committed.end());
  out.random = seam.random;
  out.mask = masks.back();
  return out;
}

Result<std::vector<std::uint8_t>> create_proof_unchecked(const Params& params, const ProvingKey& pk,
                                                         std::span<const Assignment> instances, Rng& rng,
                                                         std::size_t length, Cheats cheats) {
  const CheatingSeam seam(cheats, pk.vk.usable_rows());
  return prove_through_seam(params, pk, instances, rng, length, seam);
}

}  // namespace zuv::zk::testing

// The test-only prover: the prover through its seam, with the cheats of
// zk/testing.hpp. Built into zuv_zk_testing alone, which only tests link.
#include "zk/prover_seam.hpp"
#include "zk/testing.hpp"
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

}  // namespace

Result<std::vector<std::uint8_t>> create_proof_unchecked(const Params& params, const ProvingKey& pk,
                                                         std::span<const Assignment> instances, Rng& rng,
                                                         std::size_t length, Cheats cheats) {
  const CheatingSeam seam(cheats, pk.vk.usable_rows());
  return detail::prove_through_seam(params, pk, instances, rng, length, seam);
}

}  // namespace zuv::zk::testing

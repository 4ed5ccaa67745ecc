// The test-only prover: the prover through its seam, with the cheats of
// zk/testing.hpp. Built into zuv_zk_testing alone, which only tests link.
#include <algorithm>

#include "zk/prover_seam.hpp"
#include "zk/testing.hpp"

namespace zuv::zk::testing {

namespace {

bool limb_less(const Fp& a, const Fp& b) { return a.mont() < b.mont(); }

class CheatingSeam final : public detail::ProverSeam {
 public:
  CheatingSeam(Cheats cheats, std::size_t usable) : cheats_(cheats), usable_(usable) {}

  // With zero_lookup_tail, each run of an input missing from the table takes
  // the value above it (on row 0, the table's next value, or its last), so
  // that A' and S' keep their shape and only the product could tell.
  void sorted_lookup_inputs(std::vector<Fp>& a, std::span<const Fp> table) const override {
    if (!cheats_.zero_lookup_tail) return;
    auto in_table = [&](const Fp& v) { return std::binary_search(table.begin(), table.end(), v, limb_less); };
    for (std::size_t i = 0; i < a.size(); ++i) {
      if ((i > 0 && a[i] == a[i - 1]) || in_table(a[i])) continue;
      const Fp missing = a[i];
      Fp stand_in;
      if (i > 0) {
        stand_in = a[i - 1];
      } else {
        const auto next = std::lower_bound(table.begin(), table.end(), missing, limb_less);
        stand_in = next != table.end() ? *next : table.back();
      }
      for (std::size_t j = i; j < a.size() && a[j] == missing; ++j) a[j] = stand_in;
    }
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

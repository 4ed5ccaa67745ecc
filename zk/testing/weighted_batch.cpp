// The batch check under weights the caller chooses (zk/testing.hpp). Built
// into zuv_zk_testing alone: programs verify only under the secret weights
// of verify_proofs.
#include <optional>

#include "zk/testing.hpp"

namespace zuv::zk::testing {

std::expected<void, BatchFailure> verify_proofs_with_weights(const Params& params, const VerifyingKey& vk,
                                                             std::span<const BatchEntry> batch,
                                                             const std::function<Fp()>& weight) {
  // As verify_proofs: the proofs before the first one refused outright are
  // summed, each scaled by its weight; only when the sum fails are they
  // checked one by one, to name the first that does not hold.
  std::optional<Msm> sum;
  std::optional<BatchFailure> refused;
  std::size_t good = 0;
  for (; good < batch.size(); ++good) {
    const Fp w = weight();
    auto check = detail::verify_deferred(params, vk, batch[good].public_inputs, batch[good].proof);
    if (!check) {
      refused = BatchFailure{good, check.error()};
      break;
    }
    check->scale(w);
    if (sum)
      sum->add_msm(*check);
    else
      sum.emplace(std::move(*check));
  }
  if (sum && !sum->is_identity())
    for (std::size_t i = 0; i < good; ++i)
      if (auto one = verify_proof(params, vk, batch[i].public_inputs, batch[i].proof); !one)
        return std::unexpected(BatchFailure{i, one.error()});
  if (refused) return std::unexpected(*refused);
  return {};
}

}  // namespace zuv::zk::testing

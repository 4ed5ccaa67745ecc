#include "zk/verifier.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "common/parallel.hpp"
#include "zk/argument.hpp"
#include "zk/ipa.hpp"
#include "zk/multiopen.hpp"
#include "zk/proof_layout.hpp"
#include "zk/transcript.hpp"
#include "zk/vanishing.hpp"

namespace zuv::zk {

namespace {

std::unexpected<Error> refuse(const std::string& why) { return fail("proof refused: " + why); }

Result<void> check_public_inputs(const VerifyingKey& vk, std::span<const PublicInputs> public_inputs) {
  if (public_inputs.empty()) return refuse("no instances");
  for (const auto& pub : public_inputs) {
    if (pub.size() != vk.cs.num_instance())
      return refuse("public inputs for " + std::to_string(pub.size()) + " instance columns, the circuit has " +
                    std::to_string(vk.cs.num_instance()));
    for (const auto& col : pub)
      if (col.size() > vk.usable_rows()) return refuse("more public inputs than usable rows");
  }
  return {};
}

// The system's secure source.
class SecureSource final : public Rng {
 public:
  SecureSource() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();  // no secure source: nothing may be verified
  }
  void fill(std::span<std::uint8_t> out) override { randombytes_buf(out.data(), out.size()); }
};

}  // namespace

namespace detail {

// 128 random bits: a prover who cannot predict the weight cannot make two
// failing checks cancel in the sum, except with probability 2^-128. Never
// zero, which would drop a check.
Fp batch_weight(Rng& rng) {
  for (;;) {
    std::array<std::uint8_t, 32> bytes{};
    rng.fill(std::span(bytes).first(16));
    const Fp w = Fp::from_bytes_reduced(bytes);
    if (!w.is_zero()) return w;
  }
}

Fp secure_batch_weight() {
  SecureSource source;
  return batch_weight(source);
}

Result<Msm> verify_deferred(const Params& params, const VerifyingKey& vk, std::span<const PublicInputs> public_inputs,
                            std::span<const std::uint8_t> proof) {
  if (auto r = check_public_inputs(vk, public_inputs); !r) return fail(r.error());
  const ProofLayout layout = proof_layout(vk, public_inputs.size());
  using S = ProofLayout::Section;

  TranscriptReader tr(proof);
  // Every point of the proof decoded at once, from where the layout puts them.
  tr.predecode_points(layout.point_slots());
  tr.common_scalar(vk.digest_scalar());
  tr.common_scalar(Fp::from_u64(public_inputs.size()));
  for (const auto& pub : public_inputs)
    for (const auto& col : pub) {
      tr.common_scalar(Fp::from_u64(col.size()));
      for (const auto& v : col) tr.common_scalar(v);
    }

  // The proof's points in order; each argument's commitments are where the layout says.
  std::vector<VestaPoint> points;
  auto read_points = [&](S section) -> Result<void> {
    for (std::size_t i = 0; i < layout.run(section).count; ++i) {
      auto p = tr.read_point();
      if (!p) return fail(p.error().context("proof refused"));
      points.push_back(*p);
    }
    return {};
  };
  Challenges ch;
  if (auto r = read_points(S::advice); !r) return fail(r.error());
  ch.theta = tr.squeeze_challenge();
  if (auto r = read_points(S::lookup_permuted); !r) return fail(r.error());
  ch.beta = tr.squeeze_challenge();
  ch.gamma = tr.squeeze_challenge();
  if (auto r = read_points(S::products); !r) return fail(r.error());
  if (auto r = read_points(S::random); !r) return fail(r.error());
  ch.y = tr.squeeze_challenge();
  if (auto r = read_points(S::quotient); !r) return fail(r.error());
  ch.x = tr.squeeze_challenge();
  if (vk.domain->refused_challenge(ch.x)) return refuse("the challenge x is zero or a row of the domain");

  auto evals = multiopen::read_evaluations(tr, layout);
  if (!evals) return fail(evals.error());
  const PointView view(vk, layout, *evals, public_inputs, ch.x, vanishing::instance_queries(vk));
  const Fp h = vanishing::quotient_at(vk, view, public_inputs.size(), ch);
  (*evals)[layout.find(OpenedPoly::Kind::vanishing, 0, 0)] = {h};
  return multiopen::verify_deferred(params, vk, tr, layout, *evals, points, ch.x);
}

}  // namespace detail

Result<void> verify_proof(const Params& params, const VerifyingKey& vk, std::span<const PublicInputs> public_inputs,
                          std::span<const std::uint8_t> proof) {
  auto check = detail::verify_deferred(params, vk, public_inputs, proof);
  if (!check) return fail(check.error());
  if (!check->is_identity()) return fail(multiopen::opening_refused());
  return {};
}

std::expected<void, BatchFailure> verify_proofs(const Params& params, const VerifyingKey& vk,
                                                std::span<const BatchEntry> batch) {
  const std::size_t n = batch.size();
  std::vector<Fp> weights(n);
  for (auto& w : weights) w = detail::secure_batch_weight();
  // Each proof's own checks on the pool (a proof's inner loops then run on
  // its thread), each combination scaled by its weight.
  std::vector<std::optional<Result<Msm>>> checks(n);
  parallel_for(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      checks[i].emplace(detail::verify_deferred(params, vk, batch[i].public_inputs, batch[i].proof));
      if (*checks[i]) (*checks[i])->scale(weights[i]);
    }
  });
  // The proofs before the first one refused outright are summed and checked
  // with one multiplication; only when that fails are they checked one by
  // one, to name the first that does not hold.
  std::size_t good = 0;
  while (good < n && *checks[good]) ++good;
  if (good > 0) {
    Msm sum = std::move(**checks[0]);
    for (std::size_t i = 1; i < good; ++i) sum.add_msm(**checks[i]);
    if (!sum.is_identity())
      for (std::size_t i = 0; i < good; ++i) {
        if (auto one = verify_proof(params, vk, batch[i].public_inputs, batch[i].proof); !one)
          return std::unexpected(BatchFailure{i, one.error()});
      }
  }
  if (good < n) return std::unexpected(BatchFailure{good, checks[good]->error()});
  return {};
}

}  // namespace zuv::zk

#include "zk/verifier.hpp"

#include "zk/argument.hpp"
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

}  // namespace

Result<void> verify_proof(const Params& params, const VerifyingKey& vk, std::span<const PublicInputs> public_inputs,
                          std::span<const std::uint8_t> proof) {
  if (auto r = check_public_inputs(vk, public_inputs); !r) return r;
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
  if (auto r = read_points(S::advice); !r) return r;
  ch.theta = tr.squeeze_challenge();
  if (auto r = read_points(S::lookup_permuted); !r) return r;
  ch.beta = tr.squeeze_challenge();
  ch.gamma = tr.squeeze_challenge();
  if (auto r = read_points(S::products); !r) return r;
  if (auto r = read_points(S::random); !r) return r;
  ch.y = tr.squeeze_challenge();
  if (auto r = read_points(S::quotient); !r) return r;
  ch.x = tr.squeeze_challenge();
  if (vk.domain->refused_challenge(ch.x)) return refuse("the challenge x is zero or a row of the domain");

  auto evals = multiopen::read_evaluations(tr, layout);
  if (!evals) return fail(evals.error());
  const PointView view(vk, layout, *evals, public_inputs, ch.x, vanishing::instance_queries(vk));
  const Fp h = vanishing::quotient_at(vk, view, public_inputs.size(), ch);
  (*evals)[layout.find(OpenedPoly::Kind::vanishing, 0, 0)] = {h};
  return multiopen::verify(params, vk, tr, layout, *evals, points, ch.x);
}

}  // namespace zuv::zk

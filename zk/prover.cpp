#include "zk/prover.hpp"

#include <optional>

#include "zk/argument.hpp"
#include "zk/checker.hpp"
#include "zk/lookup.hpp"
#include "zk/multiopen.hpp"
#include "zk/permutation.hpp"
#include "zk/prover_seam.hpp"
#include "zk/test_hooks.hpp"
#include "zk/vanishing.hpp"

namespace zuv::zk {

namespace {

using Attempt = Result<std::optional<std::vector<std::uint8_t>>>;
const std::optional<std::vector<std::uint8_t>> refused_challenge;

// The public inputs and the instance columns of every instance.
std::vector<vanishing::InstanceWitness> absorb_instances(const ProverContext& ctx, std::span<const Assignment> asgs) {
  ctx.tw.common_scalar(ctx.pk.vk.digest_scalar());
  ctx.tw.common_scalar(Fp::from_u64(asgs.size()));
  std::vector<vanishing::InstanceWitness> insts(asgs.size());
  for (std::size_t m = 0; m < asgs.size(); ++m) {
    for (const auto& col : asgs[m].public_inputs()) {
      ctx.tw.common_scalar(Fp::from_u64(col.size()));
      for (const auto& v : col) ctx.tw.common_scalar(v);
    }
    for (std::uint32_t c = 0; c < ctx.cs.num_instance(); ++c)
      insts[m].rows.instance.push_back(asgs[m].column(InstanceColumn{c}));
  }
  return insts;
}

// Every polynomial of the layout, in its order.
std::vector<multiopen::Opened> opened_polys(const ProverContext& ctx, const ProofLayout& layout,
                                            std::span<const vanishing::InstanceWitness> insts, const Poly& random,
                                            const Poly& h) {
  std::vector<multiopen::Opened> out;
  for (const auto& o : layout.polys) {
    const Poly* p = &h;
    switch (o.kind) {
      case OpenedPoly::Kind::fixed:
        out.push_back({ctx.pk.fixed_coeffs[o.index], Fp::zero()});
        continue;
      case OpenedPoly::Kind::sigma:
        out.push_back({ctx.pk.sigma_coeffs[o.index], Fp::zero()});
        continue;
      case OpenedPoly::Kind::advice:
        p = &insts[o.instance].rows.advice[o.index];
        break;
      case OpenedPoly::Kind::permutation:
        p = &insts[o.instance].permutation[o.index];
        break;
      case OpenedPoly::Kind::lookup_product:
        p = &insts[o.instance].lookups[o.index].z;
        break;
      case OpenedPoly::Kind::lookup_input:
        p = &insts[o.instance].lookups[o.index].a_perm;
        break;
      case OpenedPoly::Kind::lookup_table:
        p = &insts[o.instance].lookups[o.index].s_perm;
        break;
      case OpenedPoly::Kind::random:
        p = &random;
        break;
      case OpenedPoly::Kind::vanishing:
        break;
    }
    out.push_back({p->coeffs, p->blind});
  }
  return out;
}

// One attempt at the proof, in the transcript's order; nothing when a
// challenge was refused and the caller should start again with fresh blinding.
Attempt attempt(const Params& params, const ProvingKey& pk, std::span<const Assignment> asgs, Rng& rng,
                std::size_t length) {
  const ProofLayout layout = proof_layout(pk.vk, asgs.size());
  TranscriptWriter tw;
  const ProverContext ctx(params, pk, rng, tw);
  Challenges ch;
  std::vector<vanishing::InstanceWitness> insts = absorb_instances(ctx, asgs);

  // Advice: the assigned rows, then random rows.
  for (std::size_t m = 0; m < asgs.size(); ++m)
    for (std::uint32_t c = 0; c < ctx.cs.num_advice(); ++c) {
      std::vector<Fp> v = asgs[m].column(AdviceColumn{c});
      ctx.blind_rows(v, ctx.u);
      insts[m].rows.advice.push_back(ctx.commit_values(std::move(v)));
    }
  ch.theta = tw.squeeze_challenge();

  const std::vector<lookup::Table> tables = lookup::compress_tables(ctx, ch.theta);
  for (std::size_t m = 0; m < asgs.size(); ++m)
    for (std::size_t l = 0; l < tables.size(); ++l) {
      auto w = lookup::permute(ctx, insts[m].rows, l, tables[l], ch.theta);
      if (!w) return fail(w.error().context("instance " + std::to_string(m)));
      insts[m].lookups.push_back(std::move(*w));
    }
  ch.beta = tw.squeeze_challenge();
  ch.gamma = tw.squeeze_challenge();

  for (auto& inst : insts) {
    if (!permutation::products(ctx, inst.rows, ch, inst.permutation) ||
        !lookup::products(ctx, inst.lookups, tables, ch))
      return refused_challenge;
    permutation::commit(ctx, inst.permutation);
    lookup::commit(ctx, inst.lookups);
  }

  const Poly random = vanishing::commit_random(ctx);
  ch.y = tw.squeeze_challenge();
  auto h = vanishing::quotient(ctx, insts, ch);
  if (!h) return fail(h.error());
  const std::vector<Poly> pieces = vanishing::commit_pieces(ctx, *h);
  ch.x = tw.squeeze_challenge();
  if (ctx.dom.refused_challenge(ch.x)) return refused_challenge;

  const Poly hx = vanishing::combine(ctx, pieces, ch.x);
  auto polys = opened_polys(ctx, layout, insts, random, hx);
  if (ctx.seam) ctx.seam->opening(ctx, layout, ch, polys);
  multiopen::write_evaluations(ctx, layout, polys, ch.x);
  if (!multiopen::open(ctx, layout, polys, ch.x)) return refused_challenge;

  if (tw.bytes().size() != layout.bytes())
    return fail("internal: the proof has " + std::to_string(tw.bytes().size()) + " bytes, its layout " +
                std::to_string(layout.bytes()));
  auto out = tw.finish(length);
  if (!out) return fail(out.error());
  return std::optional<std::vector<std::uint8_t>>(std::move(*out));
}

// The refusals every proof goes through; `checked` adds those of an
// assignment that does not fit the key or does not satisfy the circuit.
Result<void> admit(const ProvingKey& pk, std::span<const Assignment> asgs, std::size_t length, bool checked,
                   bool debug_check) {
  if (asgs.empty()) return fail("no instances to prove");
  for (std::size_t m = 0; m < asgs.size(); ++m) {
    const Assignment& a = asgs[m];
    const std::string which = "instance " + std::to_string(m);
    if (a.error()) return fail(a.error()->context(which + ": the assignment was misused"));
    if (a.k() != pk.vk.k)
      return fail(which + ": the assignment has 2^" + std::to_string(a.k()) + " rows, the key 2^" +
                  std::to_string(pk.vk.k));
    if (a.cs().num_advice() != pk.vk.cs.num_advice() || a.cs().num_instance() != pk.vk.cs.num_instance() ||
        a.cs().num_fixed() != pk.circuit_fixed)
      return fail(which + ": the assignment is of another circuit");
    if (checked && structure_digest(a) != pk.structure)
      return fail(which + ": the assignment's fixed columns, selectors or copies differ from the key's");
#ifndef NDEBUG
    if (checked && debug_check)
      if (auto r = check_assignment(a.cs(), a); !r)
        return fail(r.error().context(which + ": the assignment does not satisfy the circuit"));
#else
    (void)debug_check;
#endif
  }
  const std::size_t needed = proof_length(pk.vk, asgs.size());
  if (length < needed)
    return fail("a proof of " + std::to_string(asgs.size()) + " instances needs " + std::to_string(needed) +
                " bytes, more than the " + std::to_string(length) + " asked for");
  return {};
}

Result<std::vector<std::uint8_t>> prove(const Params& params, const ProvingKey& pk, std::span<const Assignment> asgs,
                                        Rng& rng, std::size_t length) {
  for (int i = 0; i < 8; ++i) {
    auto r = attempt(params, pk, asgs, rng, length);
    if (!r) return fail(r.error());
    if (*r) return std::move(**r);
  }
  return fail("proving: challenges were refused eight times");
}

}  // namespace

Result<std::vector<std::uint8_t>> create_proof(const Params& params, const ProvingKey& pk,
                                               std::span<const Assignment> instances, Rng& rng, std::size_t length,
                                               ProveOptions options) {
  // The test-only prover alone proves through a seam (prover_seam.hpp),
  // without the refusals of an assignment that does not fit the key or
  // does not satisfy the circuit.
  const bool seam = detail::hooks_in_use().prover != nullptr;
  if (auto r = admit(pk, instances, length, !seam, options.debug_check && !seam); !r) return fail(r.error());
  return prove(params, pk, instances, rng, length);
}

}  // namespace zuv::zk

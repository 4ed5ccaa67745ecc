#include "zk/proof_layout.hpp"

#include <algorithm>

#include "zk/lookup.hpp"
#include "zk/multiopen.hpp"
#include "zk/permutation.hpp"
#include "zk/vanishing.hpp"

namespace zuv::zk {

ProofLayout::Run& ProofLayout::start(Section section, bool points, std::size_t count) {
  Run& r = runs_[static_cast<std::size_t>(section)];
  if (!started_ || last_ != section) {
    r.points = points;
    r.first = points ? points_ : scalars_;
    r.slot = points_ + scalars_;
    r.count = 0;
  }
  started_ = true;
  last_ = section;
  r.count += count;
  (points ? points_ : scalars_) += count;
  return r;
}

void ProofLayout::commit(Section section, OpenedPoly::Kind kind, std::size_t instance, std::size_t index) {
  committed_[{kind, instance, index}] = points_;
  start(section, true, 1);
}

void ProofLayout::add_points(Section section, std::size_t count) { start(section, true, count); }

void ProofLayout::add_scalars(Section section, std::size_t count) { start(section, false, count); }

void ProofLayout::open(OpenedPoly::Kind kind, std::size_t instance, std::size_t index,
                       std::vector<std::int64_t> rotations) {
  std::vector<std::int64_t> sorted = rotations;
  std::sort(sorted.begin(), sorted.end());
  auto it = std::find(sets.begin(), sets.end(), sorted);
  if (it == sets.end()) {
    sets.push_back(sorted);
    it = sets.end() - 1;
  }
  const auto c = committed_.find({kind, instance, index});
  opened_[{kind, instance, index}] = polys.size();
  polys.push_back(OpenedPoly{kind, instance, index, std::move(rotations), static_cast<std::size_t>(it - sets.begin()),
                             c == committed_.end() ? OpenedPoly::from_key : c->second});
}

std::vector<std::size_t> ProofLayout::point_slots() const {
  std::vector<std::size_t> out;
  for (const auto& r : runs_)
    if (r.points)
      for (std::size_t i = 0; i < r.count; ++i) out.push_back(r.slot + i);
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t ProofLayout::find(OpenedPoly::Kind kind, std::size_t instance, std::size_t index) const {
  return opened_.at({kind, instance, index});
}

const Fp& ProofLayout::at(const std::vector<std::vector<Fp>>& evals, std::size_t i, std::int64_t rotation) const {
  const auto& r = polys[i].rotations;
  return evals[i][static_cast<std::size_t>(std::find(r.begin(), r.end(), rotation) - r.begin())];
}

ProofLayout proof_layout(const VerifyingKey& vk, std::size_t instances) {
  const ConstraintSystem& cs = vk.cs;
  const auto queries = cs.queries();
  using K = OpenedPoly::Kind;
  using S = ProofLayout::Section;
  ProofLayout out;
  auto rotations_of = [&](Column c) {
    std::vector<std::int64_t> r;
    for (const auto& q : queries)
      if (q.column == c) r.push_back(q.rotation);
    return r;
  };

  for (std::size_t m = 0; m < instances; ++m)
    for (std::uint32_t c = 0; c < cs.num_advice(); ++c) out.commit(S::advice, K::advice, m, c);
  for (std::size_t m = 0; m < instances; ++m) lookup::permuted_slots(out, cs, m);
  for (std::size_t m = 0; m < instances; ++m) {
    permutation::product_slots(out, cs, m);
    lookup::product_slots(out, cs, m);
  }
  vanishing::commitment_slots(out, cs);

  for (std::size_t m = 0; m < instances; ++m)
    for (std::uint32_t c = 0; c < cs.num_advice(); ++c)
      if (auto r = rotations_of(AdviceColumn{c}); !r.empty()) out.open(K::advice, m, c, r);
  for (std::uint32_t c = 0; c < cs.num_fixed(); ++c)
    if (auto r = rotations_of(FixedColumn{c}); !r.empty()) out.open(K::fixed, 0, c, r);
  vanishing::random_opening_slots(out);
  permutation::sigma_opening_slots(out, cs);
  for (std::size_t m = 0; m < instances; ++m) {
    permutation::opening_slots(out, vk, m);
    lookup::opening_slots(out, cs, m);
  }
  vanishing::quotient_opening_slots(out);
  std::size_t evaluations = 0;
  for (const auto& p : out.polys)
    if (p.kind != K::vanishing) evaluations += p.rotations.size();
  out.add_scalars(S::evaluations, evaluations);

  multiopen::slots(out, vk.k);
  return out;
}

}  // namespace zuv::zk

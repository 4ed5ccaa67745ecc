#include "zk/prover.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/parallel.hpp"
#include "zk/checker.hpp"
#include "zk/testing.hpp"
#include "zk/tests/proof_fixture.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;

Result<std::vector<std::uint8_t>> prove(const ToyKeys& keys, const std::vector<Assignment>& asgs, std::uint64_t seed,
                                        std::size_t extra = 0) {
  SeededRng rng(seed);
  return create_proof(Params::get(), keys.pk, asgs, rng, proof_length(keys.pk.vk, asgs.size()) + extra);
}

Result<void> verify(const ToyKeys& keys, const std::vector<PublicInputs>& inputs, std::span<const std::uint8_t> proof) {
  return verify_proof(Params::get(), keys.pk.vk, inputs, proof);
}

std::string why(const Error& e) { return e.message + (e.causes.empty() ? "" : ": " + e.causes[0]); }

void prove_and_verify(unsigned k, std::size_t m) {
  SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(m) + " instances");
  const auto& keys = toy_keys(k);
  const auto asgs = toy_assignments(keys, m);
  for (const auto& a : asgs) ASSERT_TRUE(check_assignment(keys.circuit.cs, a).has_value());
  // Padded by 96 bytes, as a caller with a fixed proof size would.
  const auto proof = prove(keys, asgs, 7, 96);
  ASSERT_TRUE(proof.has_value()) << why(proof.error());
  ASSERT_EQ(proof->size(), proof_length(keys.pk.vk, m) + 96);
  const auto r = verify(keys, toy_inputs(asgs), *proof);
  EXPECT_TRUE(r.has_value()) << why(r.error());
}

TEST(Completeness, K4) {
  for (std::size_t m : {1u, 2u, 8u}) prove_and_verify(4, m);
}

TEST(Completeness, K11OneInstance) { prove_and_verify(11, 1); }

TEST(Completeness, K11TwoAndEightInstances) {
  prove_and_verify(11, 2);
  prove_and_verify(11, 8);
}

TEST(Proof, RefusesWhatItCannotProve) {
  const auto& keys = toy_keys(4);
  auto asgs = toy_assignments(keys, 2);
  SeededRng rng(3);
  const std::size_t len = proof_length(keys.pk.vk, 2);
  auto short_len = create_proof(Params::get(), keys.pk, asgs, rng, len - 1);
  ASSERT_FALSE(short_len.has_value());
  EXPECT_NE(short_len.error().message.find("needs " + std::to_string(len) + " bytes"), std::string::npos);

  std::vector<Assignment> none;
  EXPECT_FALSE(create_proof(Params::get(), keys.pk, none, rng, len).has_value());

  // Unsatisfied assignments: debug builds stop at the checker; every build
  // stops at a lookup input missing from its table, and at a quotient that is
  // not a polynomial.
#ifdef NDEBUG
  const std::string lookup_refusal = "an input is not in the table";
  const std::string gate_refusal = "the quotient is not a polynomial";
#else
  const std::string lookup_refusal = "lookup \"range\" input";
  const std::string gate_refusal = "gate \"mul\" constraint \"product\"";
#endif
  auto bad = toy_assignments(keys, 2);
  bad[1].set(Cell{keys.circuit.d, 1}, fp(ToyCircuit::range_size(4)));
  const auto lookup = create_proof(Params::get(), keys.pk, bad, rng, len);
  ASSERT_FALSE(lookup.has_value());
  EXPECT_NE(why(lookup.error()).find(lookup_refusal), std::string::npos) << why(lookup.error());
  auto bad_gate = toy_assignments(keys, 2);
  bad_gate[0].set(Cell{keys.circuit.b, 0}, fp(1234));
  const auto gate = create_proof(Params::get(), keys.pk, bad_gate, rng, len);
  ASSERT_FALSE(gate.has_value());
  EXPECT_NE(why(gate.error()).find(gate_refusal), std::string::npos) << why(gate.error());
  // An assignment laid out differently from the key's.
  std::vector<Assignment> other;
  other.push_back(assign_toy(keys.circuit, 4, toy_witness(4, 0, 3)));
  auto moved = create_proof(Params::get(), keys.pk, other, rng, proof_length(keys.pk.vk, 1));
  ASSERT_FALSE(moved.has_value());
  EXPECT_NE(moved.error().message.find("differ from the key's"), std::string::npos) << moved.error().message;
}

// Each row breaks the second of two instances. The checker must name the
// broken rule, and the test-only prover's proof must be refused. The first
// row is the control: an honest assignment through the same path verifies.
TEST(Soundness, CheckerNamesItAndTheVerifierRefusesIt) {
  const unsigned k = 4;
  const std::size_t u = ConstraintSystem::usable_rows(k);
  using K = Failure::Kind;
  struct Case {
    const char* why;
    std::size_t mul_row = 0;
    bool blinded_table = false;
    std::function<void(Assignment&, const ToyCells&)> mutate;
    // The failure the checker must report (kind, gate or lookup, constraint); none for the control.
    std::optional<std::tuple<K, std::string, std::string>> named;
    Cheats cheats{};
  };
  const std::vector<Case> cases = {
      {"honest control", 0, false, [](Assignment&, const ToyCells&) {}, std::nullopt},
      {"gate broken on the first usable row", 0, false, [](Assignment& a, const ToyCells& c) { a.set(c.mul_b, fp(1)); },
       std::tuple{K::gate, "mul", "product"}},
      {"gate broken on a middle row", u / 2, false, [](Assignment& a, const ToyCells& c) { a.set(c.mul_b, fp(1)); },
       std::tuple{K::gate, "mul", "product"}},
      {"gate broken on the last usable row", u - 1, false,
       [](Assignment& a, const ToyCells& c) { a.set(c.mul_b, fp(1)); }, std::tuple{K::gate, "mul", "product"}},
      {"copy between regions broken", 0, false,
       [](Assignment& a, const ToyCells& c) {
         a.set(c.acc_a0, a.value(c.acc_a0) + fp(1));
         a.set(c.acc_a1, a.value(c.acc_a1) + fp(1));
         a.set(Cell{InstanceColumn{0}, 1}, a.value(c.acc_a1));
       },
       std::tuple{K::copy, "", ""}},
      {"copy to the instance column broken", 0, false,
       [](Assignment& a, const ToyCells&) { a.set(Cell{InstanceColumn{0}, 0}, fp(999)); }, std::tuple{K::copy, "", ""}},
      {"lookup input outside the table", 0, false,
       [](Assignment& a, const ToyCells& c) { a.set(c.range_d, fp(ToyCircuit::range_size(4))); },
       std::tuple{K::lookup, "range", ""}},
      {"lookup input only in a blinding row of the table", 0, true,
       [](Assignment& a, const ToyCells& c) { a.set(c.range_d, fp(kBlindedTableValue)); },
       std::tuple{K::lookup, "range", ""}},
      {"three-column lookup with one wrong element", 0, false,
       [](Assignment& a, const ToyCells& c) { a.set(c.cube_c, a.value(c.cube_c) + fp(1)); },
       std::tuple{K::lookup, "cube", ""}},
      {"broken copy hidden by Z(w^u) = 0", 0, false,
       [](Assignment& a, const ToyCells& c) {
         a.set(c.acc_a0, a.value(c.acc_a0) + fp(1));
         a.set(c.acc_a1, a.value(c.acc_a1) + fp(1));
         a.set(Cell{InstanceColumn{0}, 1}, a.value(c.acc_a1));
       },
       std::tuple{K::copy, "", ""}, Cheats{true, false}},
      {"missing lookup input hidden by Z(w^u) = 0", 0, false,
       [](Assignment& a, const ToyCells& c) { a.set(c.range_d, fp(ToyCircuit::range_size(4) + 3)); },
       std::tuple{K::lookup, "range", ""}, Cheats{false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto& keys = toy_keys(k, c.mul_row, c.blinded_table);
    std::vector<ToyCells> cells;
    auto asgs = toy_assignments(keys, 2, &cells);
    c.mutate(asgs[1], cells[1]);
    // What the prover absorbs and the verifier is given is what the
    // instance column holds, so a refusal is for the rule broken, and that
    // rule is the only kind the checker finds broken.
    const auto& pub = asgs[1].public_inputs()[0];
    for (std::size_t row = 0; row < u; ++row)
      EXPECT_EQ(asgs[1].value(Cell{InstanceColumn{0}, row}), row < pub.size() ? pub[row] : Fp::zero()) << row;
    const auto failures = Checker(keys.circuit.cs, asgs[1]).check();
    if (c.named) {
      bool named = false;
      for (const auto& f : failures) {
        named = named || (f.kind == std::get<0>(*c.named) && f.gate == std::get<1>(*c.named) &&
                          f.constraint == std::get<2>(*c.named));
        EXPECT_EQ(f.kind, std::get<0>(*c.named)) << f.message;
      }
      EXPECT_TRUE(named) << (failures.empty() ? "no failure" : failures[0].message);
    } else {
      EXPECT_TRUE(failures.empty()) << failures[0].message;
    }
    SeededRng rng(11);
    const auto proof = create_proof_unchecked(Params::get(), keys.pk, asgs, rng, proof_length(keys.pk.vk, 2), c.cheats);
    ASSERT_TRUE(proof.has_value()) << why(proof.error());
    const auto r = verify(keys, toy_inputs(asgs), *proof);
    EXPECT_EQ(r.has_value(), !c.named) << (r ? "verified" : why(r.error()));
  }
}

// Circuits of other shapes than the toy: without lookups or copies, with a
// gate reading an instance column and a lookup reading the next row, and
// with the permutation split over four products (d = 3, one column each).
TEST(Shapes, ProveVerifyAndRefuseABrokenCell) {
  struct Shape {
    const char* why;
    std::function<void(ConstraintSystem&)> declare;
    // Fills one instance; `seed` varies the values. Returns the cell to break.
    std::function<Cell(const ConstraintSystem&, Assignment&, std::uint64_t seed)> fill;
    std::function<PublicInputs(std::uint64_t seed)> inputs;
    std::size_t permutation_products;
  };
  const std::vector<Shape> shapes = {
      {"a gate only",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column(), b = cs.advice_column();
         cs.create_gate("square", cs.selector(), {{"b = a^2", b.cur() - a.cur() * a.cur()}});
       },
       [](const ConstraintSystem&, Assignment& asg, std::uint64_t seed) {
         Region r = asg.region("squares", 0);
         for (std::size_t i = 0; i < 6; ++i) {
           r.assign_advice(AdviceColumn{0}, i, fp(seed + i));
           r.assign_advice(AdviceColumn{1}, i, fp(seed + i) * fp(seed + i));
           r.enable_selector(Selector{0, true}, i);
         }
         return Cell{AdviceColumn{1}, 4};
       },
       [](std::uint64_t) { return PublicInputs{}; }, 0},
      {"a gate reading an instance column, a lookup reading the next row",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column();
         const auto t = cs.table_column();
         const auto pub = cs.instance_column();
         const auto s = cs.selector(), q = cs.complex_selector();
         cs.create_gate("equals input", s, {{"a = pub", a.cur() - pub.cur()}});
         cs.lookup("next in table", {q.expr() * a.next()}, {t});
       },
       [](const ConstraintSystem&, Assignment& asg, std::uint64_t seed) {
         Region table = asg.region("table", 0);
         for (std::size_t i = 0; i < 10; ++i) table.assign_fixed(FixedColumn{0}, i, fp(i));
         Region r = asg.region("values", 0);
         for (std::size_t i = 0; i < 4; ++i) {
           r.assign_advice(AdviceColumn{0}, i, fp((seed + i) % 10));
           r.enable_selector(Selector{0, true}, i);
         }
         r.enable_selector(Selector{1, false}, 2);  // reads row 3
         return Cell{AdviceColumn{0}, 3};
       },
       [](std::uint64_t seed) {
         PublicInputs in{{}};
         for (std::size_t i = 0; i < 4; ++i) in[0].push_back(fp((seed + i) % 10));
         return in;
       },
       0},
      {"four permutation products",
       [](ConstraintSystem& cs) {
         std::vector<AdviceColumn> a;
         for (int i = 0; i < 4; ++i) a.push_back(cs.advice_column());
         for (auto c : a) cs.enable_equality(c);
         cs.set_degree(3);
         cs.create_gate("mul", cs.selector(), {{"c = ab", a[2].cur() - a[0].cur() * a[1].cur()}});
       },
       [](const ConstraintSystem&, Assignment& asg, std::uint64_t seed) {
         Region r = asg.region("ring", 0);
         const Cell a0 = r.assign_advice(AdviceColumn{0}, 0, fp(seed));
         const Cell b0 = r.assign_advice(AdviceColumn{1}, 0, fp(seed + 1));
         const Cell c0 = r.assign_advice(AdviceColumn{2}, 0, fp(seed) * fp(seed + 1));
         r.enable_selector(Selector{0, true}, 0);
         // c0 travels through every column and back to column 2 on row 5.
         const Cell d1 = r.copy_advice(c0, AdviceColumn{3}, 1);
         const Cell a2 = r.copy_advice(d1, AdviceColumn{0}, 2);
         const Cell b3 = r.copy_advice(a2, AdviceColumn{1}, 3);
         r.copy_advice(b3, AdviceColumn{2}, 5);
         r.copy_advice(a0, AdviceColumn{3}, 4);
         r.copy_advice(b0, AdviceColumn{0}, 6);
         return Cell{AdviceColumn{1}, 3};
       },
       [](std::uint64_t) { return PublicInputs{}; }, 4},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.why);
    ConstraintSystem cs;
    shape.declare(cs);
    const unsigned k = 4;
    auto build = [&](std::uint64_t seed, Cell* broken) {
      Assignment asg(cs, k, shape.inputs(seed));
      const Cell c = shape.fill(cs, asg, seed);
      if (broken) *broken = c;
      return asg;
    };
    const Assignment base = build(1, nullptr);
    ASSERT_TRUE(check_assignment(cs, base).has_value()) << check_assignment(cs, base).error().message;
    auto pk = keygen(Params::get(), cs, base);
    ASSERT_TRUE(pk.has_value()) << why(pk.error());
    EXPECT_EQ(pk->vk.cs.permutation_chunks(), shape.permutation_products);
    std::vector<Assignment> asgs{build(2, nullptr), build(3, nullptr)};
    std::vector<PublicInputs> inputs{asgs[0].public_inputs(), asgs[1].public_inputs()};
    SeededRng rng(4);
    const auto proof = create_proof(Params::get(), *pk, asgs, rng, proof_length(pk->vk, 2));
    ASSERT_TRUE(proof.has_value()) << why(proof.error());
    EXPECT_TRUE(verify_proof(Params::get(), pk->vk, inputs, *proof).has_value());

    Cell broken;
    asgs[1] = build(3, &broken);
    asgs[1].set(broken, asgs[1].value(broken) + fp(1));
    EXPECT_FALSE(check_assignment(cs, asgs[1]).has_value());
    const auto bad = create_proof_unchecked(Params::get(), *pk, asgs, rng, proof_length(pk->vk, 2));
    ASSERT_TRUE(bad.has_value()) << why(bad.error());
    EXPECT_FALSE(verify_proof(Params::get(), pk->vk, inputs, *bad).has_value());
  }
}

// What the verifier is told, changed after an honest proof.
TEST(Soundness, ChangedStatementIsRefused) {
  const auto& keys = toy_keys(4);
  const auto asgs = toy_assignments(keys, 3);
  const std::vector<Assignment> two(asgs.begin(), asgs.begin() + 2);
  const auto proof = prove(keys, two, 5);
  ASSERT_TRUE(proof.has_value()) << why(proof.error());
  const auto inputs = toy_inputs(two);
  ASSERT_TRUE(verify(keys, inputs, *proof).has_value());

  struct Case {
    const char* why;
    std::function<std::vector<PublicInputs>()> inputs;
  };
  const std::vector<Case> cases = {
      {"first public input of the first instance", [&] { auto in = inputs; in[0][0][0] += fp(1); return in; }},
      {"last public input of the second instance", [&] { auto in = inputs; in[1][0][1] += fp(1); return in; }},
      {"an extra public input", [&] { auto in = inputs; in[1][0].push_back(Fp::zero()); return in; }},
      {"instances in the other order", [&] { return std::vector<PublicInputs>{inputs[1], inputs[0]}; }},
      {"one instance left out", [&] { return std::vector<PublicInputs>{inputs[0]}; }},
      {"a third instance", [&] { return toy_inputs(asgs); }},
  };
  for (const auto& c : cases) {
    const auto r = verify(keys, c.inputs(), *proof);
    EXPECT_FALSE(r.has_value()) << c.why;
  }
  // The same inputs under a key of a circuit laid out differently.
  const auto& other = toy_keys(4, 3);
  EXPECT_FALSE(verify_proof(Params::get(), other.pk.vk, inputs, *proof).has_value());
}

// The kinds of the proof's 32-byte elements in transcript order, counted
// here from the circuit's shape rather than from the prover's layout.
std::vector<bool> element_is_point(const VerifyingKey& vk, std::size_t m) {
  const auto& cs = vk.cs;
  const std::size_t lookups = cs.lookups().size(), chunks = cs.permutation_chunks();
  std::vector<bool> kinds;
  auto points = [&](std::size_t n) { kinds.insert(kinds.end(), n, true); };
  auto scalars = [&](std::size_t n) { kinds.insert(kinds.end(), n, false); };
  points(m * cs.num_advice());
  points(m * 2 * lookups);
  points(m * (chunks + lookups));
  points(1 + (cs.degree() - 1));
  std::size_t advice_q = 0, fixed_q = 0;
  for (const auto& q : cs.queries()) {
    if (q.column.kind == ColumnKind::advice) ++advice_q;
    if (q.column.kind == ColumnKind::fixed) ++fixed_q;
  }
  scalars(m * advice_q + fixed_q + 1 + cs.equality().size() + m * (3 * chunks - 1 + 5 * lookups));
  points(1);
  scalars(4);  // point sets of the toy circuit
  points(1 + 2 * vk.k);
  scalars(2);
  return kinds;
}

TEST(Tampering, EveryElementOfTheProofIsBound) {
  const auto& keys = toy_keys(4);
  const auto asgs = toy_assignments(keys, 2);
  const auto inputs = toy_inputs(asgs);
  const auto proof = prove(keys, asgs, 9, 64);
  ASSERT_TRUE(proof.has_value());
  ASSERT_TRUE(verify(keys, inputs, *proof).has_value());
  const auto kinds = element_is_point(keys.pk.vk, 2);
  ASSERT_EQ(kinds.size() * 32, proof_length(keys.pk.vk, 2));

  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // A well-formed replacement: the point plus the generator, the scalar plus one.
    auto bad = *proof;
    std::span<std::uint8_t, 32> el(bad.data() + 32 * i, 32);
    if (kinds[i]) {
      auto p = pasta::VestaPoint::from_bytes_vartime(el);
      ASSERT_TRUE(p.has_value()) << "element " << i << " is not a point";
      const auto b = (*p + pasta::VestaPoint::generator()).to_bytes();
      std::copy(b.begin(), b.end(), el.begin());
    } else {
      auto s = Fp::from_bytes(el);
      ASSERT_TRUE(s.has_value()) << "element " << i << " is not a scalar";
      const auto b = (*s + Fp::one()).to_bytes();
      std::copy(b.begin(), b.end(), el.begin());
    }
    EXPECT_FALSE(verify(keys, inputs, bad).has_value()) << "element " << i << (kinds[i] ? " (point)" : " (scalar)");
  }
  // Any nonzero byte of the padding.
  for (std::size_t at : {proof->size() - 64, proof->size() - 1}) {
    auto bad = *proof;
    bad[at] = 1;
    EXPECT_FALSE(verify(keys, inputs, bad).has_value()) << at;
  }
  // A proof of two instances is no proof of three.
  EXPECT_FALSE(verify(keys, toy_inputs(toy_assignments(keys, 3)), *proof).has_value());
}

// The verifier decodes the points ahead from the layout's slots and finds
// each commitment through it: both must match the count from the circuit's
// shape, section by section, for any number of instances.
TEST(ProofLayout, SectionsAndPointSlotsMatchTheProofsElements) {
  using S = ProofLayout::Section;
  for (unsigned k : {4u, 11u})
    for (std::size_t m : {1u, 2u, 5u}) {
      SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(m) + " instances");
      const auto& vk = toy_keys(k).pk.vk;
      const auto kinds = element_is_point(vk, m);
      const ProofLayout layout = proof_layout(vk, m);
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i]) expected.push_back(i);
      EXPECT_EQ(layout.point_slots(), expected);
      // The sections tile the proof in transcript order, each of one kind.
      std::size_t next = 0;
      for (S s : {S::advice, S::lookup_permuted, S::products, S::random, S::quotient, S::evaluations, S::multiopen,
                  S::set_values, S::ipa_points, S::ipa_scalars}) {
        const auto& run = layout.run(s);
        EXPECT_EQ(run.slot, next) << static_cast<int>(s);
        for (std::size_t i = 0; i < run.count; ++i)
          EXPECT_EQ(kinds[run.slot + i], run.points) << static_cast<int>(s) << " element " << i;
        next = run.slot + run.count;
      }
      EXPECT_EQ(next, kinds.size());
      // Each committed polynomial points at its own commitment.
      const auto& advice = layout.run(S::advice);
      EXPECT_EQ(layout.polys[layout.find(OpenedPoly::Kind::advice, m - 1, 1)].commitment,
                advice.first + (m - 1) * vk.cs.num_advice() + 1);
      EXPECT_EQ(layout.polys[layout.find(OpenedPoly::Kind::random, 0, 0)].commitment, layout.run(S::random).first);
      EXPECT_EQ(layout.polys[layout.find(OpenedPoly::Kind::vanishing, 0, 0)].commitment,
                layout.run(S::quotient).first);
    }
}

TEST(Determinism, SameSeedSameBytesWhateverTheThreads) {
  const auto& keys = toy_keys(11);
  const auto asgs = toy_assignments(keys, 2);
  std::vector<std::uint8_t> one_thread;
  {
    ParallelLimit limit(1);
    auto p = prove(keys, asgs, 21);
    ASSERT_TRUE(p.has_value());
    one_thread = *p;
  }
  // Four threads on a pool of their own, however many processors there are.
  std::vector<std::uint8_t> four_threads;
  {
    ParallelPool pool(4);
    ASSERT_EQ(parallel_threads(), 4u);
    auto p = prove(keys, asgs, 21);
    ASSERT_TRUE(p.has_value());
    four_threads = *p;
  }
  EXPECT_EQ(one_thread, four_threads);

  const auto other_seed = prove(keys, asgs, 22);
  ASSERT_TRUE(other_seed.has_value());
  std::set<std::vector<std::uint8_t>> elements;
  for (std::size_t i = 0; i < one_thread.size(); i += 32) elements.emplace(one_thread.begin() + i, one_thread.begin() + i + 32);
  std::size_t shared = 0;
  for (std::size_t i = 0; i < other_seed->size(); i += 32)
    shared += elements.count(std::vector<std::uint8_t>(other_seed->begin() + i, other_seed->begin() + i + 32));
  EXPECT_EQ(shared, 0u);
}

// The toy circuit by the byte budget's rule: per instance A + 3L + b points
// and Q_A + 5L + (3b - 1) scalars; per proof 1 (R) + (d - 1) (h) + 1 (F) +
// 1 (S) + 2k points and 1 (r(x)) + Q_F + sigma + sets + 2 (c, f) scalars.
TEST(ProofLength, MatchesTheBudgetFormula) {
  // A = 4 advice columns, L = 2 lookups, b = 2 permutation products (5
  // equality columns, d - 2 = 3 per product), Q_A = 6 (a and c at rotations
  // 0 and +1, b and d at 0), Q_F = 8 (5 fixed columns and 3 combined
  // selectors, each at 0), sigma = 5, d = 5, 4 point sets.
  const std::size_t per_instance = (4 + 3 * 2 + 2) + (6 + 5 * 2 + (3 * 2 - 1));
  EXPECT_EQ(per_instance, 33u);
  for (unsigned k : {4u, 11u}) {
    const auto& vk = toy_keys(k).pk.vk;
    ASSERT_EQ(vk.cs.degree(), 5u);
    const std::size_t per_proof = (1 + 4 + 1 + 1 + 2 * k) + (1 + 8 + 5 + 4 + 2);
    for (std::size_t m = 1; m <= 8; ++m)
      EXPECT_EQ(proof_length(vk, m), 32 * (per_proof + m * per_instance)) << "k " << k << " m " << m;
  }
}

}  // namespace
}  // namespace zuv::zk

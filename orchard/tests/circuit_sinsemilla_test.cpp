/*
 * Tests the two Sinsemilla chip instances and the Merkle level built on them against JSON vectors
 * and native functions. pieces_of packs a bit message into message pieces for hash_to_point,
 * commit and short_commit. tree_cases and path_root rebuild depth-4 Merkle roots from recorded
 * sibling paths. The final part sends edited MerkleLevelWitness values and a malformed piece
 * through run_dishonest for each chip, then sweeps single-cell changes over honest levels. Both
 * steps feed one Coverage of the sinsemilla suite, which must end up with every constraint failed
 * at least once.
 */
#include <gtest/gtest.h>

#include <string>

#include "orchard/merkle.hpp"
#include "orchard/sinsemilla.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "orchard/tests/vectors.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasPoint;

namespace {

using testing::chips;
using testing::Coverage;
using testing::describe;
using testing::Expect;
using testing::Trial;

// A non-canonical entry fails the expectation but yields zero, so the remaining cases still run.
Fp field(const nlohmann::json& v) {
  const auto f = Fp::from_bytes(orchard::testing::hex32(v));
  EXPECT_TRUE(f.has_value()) << v;
  return f.value_or(Fp::zero());
}

// A bit message as pieces of at most 25 ten-bit words (zero-padded).
std::vector<MessagePiece> pieces_of(const BitString& msg) {
  // The word count rounds up: 25 bits take 3 words, and the last word is padded with 5 zero bits.
  const std::size_t words = (msg.size() + 9) / 10;
  std::vector<MessagePiece> out;
  // A piece holds at most 25 words (250 bits); 30 words split into pieces of 25 and 5.
  for (std::size_t start = 0; start < words; start += 25) {
    MessagePiece p{Fp::zero(), std::min<std::size_t>(25, words - start)};
    // Bit b of the piece is message bit 10·start + b, added as 2^b. Padding bits past the
    // message's end stay zero.
    for (std::size_t b = 0; b < 10 * p.words; ++b) {
      const std::size_t at = 10 * start + b;
      if (at < msg.size() && msg[at]) p.value += pow2(static_cast<unsigned>(b));
    }
    out.push_back(p);
  }
  return out;
}

TEST(CircuitSinsemilla, HashToPointMatchesVectorsOnBothChips) {
  const auto cases = orchard::testing::load_vectors("orchard_sinsemilla.json");
  ASSERT_EQ(cases.size(), 11u);
  Trial run;
  std::vector<std::pair<EccPoint, PallasPoint>> outs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto d = orchard::testing::hex_bytes(cases[i].at("domain"));
    // The domain vector is hex bytes taken as the characters of the domain string.
    const std::string domain(d.begin(), d.end());
    // A message is a JSON list of 0/1, or hex with one byte per bit.
    BitString msg;
    const auto& m = cases[i].at("msg");
    if (m.is_array()) {
      for (const auto& bit : m) msg.append_bit(bit.get<int>() != 0);
    } else {
      // In hex form each nonzero byte counts as a 1 bit.
      for (std::uint8_t byte : orchard::testing::hex_bytes(m)) msg.append_bit(byte != 0);
    }
    const auto expected = PallasPoint::from_bytes_vartime(orchard::testing::hex32(cases[i].at("point")));
    ASSERT_TRUE(expected.has_value());
    const auto pieces = pieces_of(msg);
    // Cases alternate between the two chips by index parity, so each chip sees both list and hex
    // messages.
    outs.emplace_back(chips().sinsemilla[i % 2].hash_to_point(run.layout(), domain, pieces).point, *expected);
  }
  ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
  for (std::size_t i = 0; i < outs.size(); ++i)
    EXPECT_EQ(run.value(outs[i].first), AffinePoint::of(outs[i].second)) << "case " << i;
  const auto fs = run.check();
  EXPECT_TRUE(fs.empty()) << describe(fs);
}

TEST(CircuitSinsemilla, CommitAndShortCommitMatchNative) {
  Trial run;
  BitString msg;
  // 64 bits and then the low 56 bits of the second value make 120 bits, exactly 12 words in a
  // single piece.
  msg.append_u64(0x0123456789abcdefULL, 64);
  msg.append_u64(0xfedcba9876543210ULL, 56);
  const Fq r = Fq::from_limbs_reduced({0x1111, 0x2222, 0x3333, 0x0444});
  // A full commit on chip 0 and a short commit on chip 1 use the same message and r, matched
  // against the native results.
  const EccPoint cm = chips().sinsemilla[0].commit(run.layout(), chips().ecc, "z.cash:Orchard-NoteCommit",
                                                   pieces_of(msg), FixedBaseId::note_commit_r, r.to_limbs());
  const Cell x = chips().sinsemilla[1].short_commit(run.layout(), chips().ecc, "z.cash:Orchard-CommitIvk",
                                                    pieces_of(msg), FixedBaseId::commit_ivk_r, r.to_limbs());
  ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
  EXPECT_EQ(run.value(cm), AffinePoint::of(*sinsemilla_commit(r, "z.cash:Orchard-NoteCommit", msg)));
  EXPECT_EQ(run.value(x), *sinsemilla_short_commit(r, "z.cash:Orchard-CommitIvk", msg));
  const auto fs = run.check();
  EXPECT_TRUE(fs.empty()) << describe(fs);
}

// ---- MerkleCRH ----

struct TreeCase {
  std::vector<Fp> leaves;
  // paths[i] holds leaf i's siblings, one per level from the bottom.
  std::vector<std::vector<Fp>> paths;
  Fp root;
};

std::vector<TreeCase> tree_cases() {
  std::vector<TreeCase> out;
  for (const auto& c : orchard::testing::load_vectors("orchard_merkle_tree.json")) {
    TreeCase t;
    for (const auto& l : c.at("leaves")) t.leaves.push_back(field(l));
    for (const auto& p : c.at("paths")) {
      t.paths.emplace_back();
      for (const auto& s : p) t.paths.back().push_back(field(s));
    }
    t.root = field(c.at("root"));
    out.push_back(std::move(t));
  }
  return out;
}

// The depth-4 root of one leaf by the circuit, on one chip.
Cell path_root(Trial& run, std::size_t chip, const TreeCase& t, std::size_t pos) {
  // Bit l of pos tells whether the node is the right child at level l; position 5 (0101) is the
  // right child at levels 0 and 2.
  Cell node = run.input(t.leaves[pos]);
  for (unsigned l = 0; l < 4; ++l)
    node = chips().merkle[chip].level(run.layout(), l, node, t.paths[pos][l], ((pos >> l) & 1) != 0);
  return node;
}

TEST(CircuitMerkle, EveryTreeCaseGivesItsRootOnBothChips) {
  const auto cases = tree_cases();
  ASSERT_EQ(cases.size(), 16u);
  // Every case, each through the first, the last filled and the last position; a
  // Trial holds four paths per chip below the wide lane.
  std::vector<std::pair<std::size_t, std::size_t>> todo;
  for (std::size_t c = 0; c < cases.size(); ++c)
    for (std::size_t pos : {std::size_t{0}, c, std::size_t{15}}) todo.emplace_back(c, pos);
  // Eight paths go into each Trial, alternating chips, so four per chip; the 48 entries need 6
  // Trials.
  for (std::size_t start = 0; start < todo.size(); start += 8) {
    Trial run;
    std::vector<std::pair<Cell, Fp>> roots;
    for (std::size_t i = start; i < todo.size() && i < start + 8; ++i) {
      const auto [c, pos] = todo[i];
      roots.emplace_back(path_root(run, i % 2, cases[c], pos), cases[c].root);
    }
    ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
    for (const auto& [cell, root] : roots) EXPECT_EQ(run.value(cell), root);
    const auto fs = run.check();
    EXPECT_TRUE(fs.empty()) << describe(fs);
  }
}

TEST(CircuitMerkle, HighLevelsMatchTheNativeHash) {
  Trial run;
  // a reaches the upper bits of the top limb, and b = 2 − 1 = 1.
  const Fp a = Fp::from_limbs_reduced({1, 2, 3, 0x3fffffffffffffffULL}), b = Fp::from_u64(2) - Fp::one();
  for (unsigned level : {15u, 16u, 31u}) {
    const Cell left = chips().merkle[0].level(run.layout(), level, run.input(a), b, false);
    // With the flag true, the result must equal the native hash with the children swapped.
    const Cell right = chips().merkle[1].level(run.layout(), level, run.input(a), b, true);
    EXPECT_EQ(run.value(left), merkle_crh(level, a, b));
    EXPECT_EQ(run.value(right), merkle_crh(level, b, a));
  }
  const auto fs = run.check();
  EXPECT_TRUE(fs.empty()) << describe(fs);
}

TEST(CircuitMerkle, ALevelForAnotherNodeIsRefusedByItsCopy) {
  for (std::size_t chip : {0u, 1u}) {
    Trial run;
    const Fp node = Fp::from_u64(12345), other = Fp::from_u64(54321), sibling = Fp::from_u64(777);
    // The witness is built for other while the input cell holds node, so only the copy from the
    // input can fail.
    chips().merkle[chip].level(run.layout(), run.input(node), merkle_level_witness(3, other, sibling, chip == 1));
    testing::expect_only_copies_fail(run, "merkle level for another node");
  }
}

// ---- dishonest witnesses, mutations, coverage ----


std::vector<testing::DishonestCase> dishonest_cases(std::size_t chip) {
  const std::string tag = chip == 0 ? "left" : "right";
  const Expect lookup{"sinsemilla " + tag + " generator", ""};
  const Fp node = Fp::from_limbs_reduced({0xabcdef, 0x123, 0x456, 0x1234}), sibling = Fp::from_u64(99);
  // Each case starts from the honest level-7 witness with the node as right child, applies one
  // edit, and lays it out on this chip.
  auto level = [chip, node, sibling](std::function<void(MerkleLevelWitness&)> f) {
    return [chip, node, sibling, f](Trial& run) {
      MerkleLevelWitness w = merkle_level_witness(7, node, sibling, true);
      f(w);
      chips().merkle[chip].level(run.layout(), run.input(node), w);
    };
  };
  return {
      {"a generator that is not S of the word", level([](MerkleLevelWitness& w) {
         // m is read from the low ten bits of z[3]. x_p[3] is replaced by the x of S((m+1) mod
         // 1024), a generator that does not match the word, so the lookup must refuse it.
         const std::uint32_t m = static_cast<std::uint32_t>(w.hash.z[3].to_limbs()[0] & 1023);
         w.hash.x_p[3] = AffinePoint::of(sinsemilla_s((m + 1) % 1024)).x;
       }),
       lookup},
      {"a broken running sum", level([](MerkleLevelWitness& w) { w.hash.z[5] += Fp::one(); }), lookup},
      {"a piece of more bits than its words",
       [chip](Trial& run) {
         // 2^20 does not fit in a piece declared as 2 words (20 bits); the generator lookup must
         // catch the overflow.
         const MessagePiece pieces[1] = {{pow2(20), 2}};
         chips().sinsemilla[chip].hash_to_point(run.layout(), "z.cash:test", pieces);
       },
       lookup},
      {"a position bit that does not match the swap", level([](MerkleLevelWitness& w) { w.right_child = false; }),
       {"merkle " + tag + " swap", "left"}},
      {"pieces of another level", level([](MerkleLevelWitness& w) { w.level = 6; }),
       {"merkle " + tag + " decomposition", "level"}},
      {"b_1 and b_2 moved by 32", level([](MerkleLevelWitness& w) {
         // The shift keeps the decomposition satisfied, as the expected failure shows, so only the
         // ten-bit range lookup can refuse it.
         w.b1 += pow2(5);
         w.b2 -= Fp::one();
       }),
       {"10-bit range", ""}},
      {"b_1 not the middle piece's bits", level([](MerkleLevelWitness& w) { w.b1 += Fp::one(); }),
       {"merkle " + tag + " decomposition", "middle piece"}},
  };
}

TEST(CircuitSinsemilla, DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint) {
  Coverage cov(testing::owned("sinsemilla"));
  // Both chips' cases feed the same coverage, which owns the gates of both tags.
  for (std::size_t chip : {0u, 1u}) testing::run_dishonest(dishonest_cases(chip), cov);
  Trial run;
  const std::size_t first = run.asg().num_regions();
  // Four honest levels at level 9, covering both chips and both child positions.
  for (std::size_t chip : {0u, 1u})
    for (bool bit : {false, true})
      chips().merkle[chip].level(run.layout(), 9, run.input(Fp::from_u64(31337)), Fp::from_u64(4242), bit);
  const auto fs = run.check();
  ASSERT_TRUE(fs.empty()) << describe(fs);
  // More than 4·56·5/2 = 560 cells must be changed and refused.
  EXPECT_GT(testing::mutation_sweep(run, first, &cov, "merkle levels"), 4 * 56 * 5 / 2);
  testing::expect_full_coverage(cov);
}

}  // namespace
}  // namespace zuv::orchard::circuit

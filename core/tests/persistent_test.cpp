/*
 * Checks the persistent vector and map against std containers under seeded random edits. Copies
 * taken along the way act as snapshots, and each must keep reading exactly what a plain container
 * held at that moment. The vector is also bulk-built from a std::vector at sizes on both sides of
 * 32 and 1024, and compared with one grown by push_back. A copy of the built vector is then
 * appended to without changing the original.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/consensus/persistent.hpp"

namespace zuv {
namespace {

// Random appends and overwrites, with snapshots taken along the way: every
// snapshot must still read exactly as a plain vector copied at that moment.
TEST(PersistentVector, SnapshotsNeverSeeLaterChanges) {
  // A fixed seed makes the random sequence, and so any failure, repeat across runs.
  std::mt19937_64 rng(7);
  PersistentVector<std::uint64_t> v;
  std::vector<std::uint64_t> plain;
  std::vector<std::pair<PersistentVector<std::uint64_t>, std::vector<std::uint64_t>>> snapshots;
  for (int step = 0; step < 5000; ++step) {
    const std::uint64_t value = rng();
    // About two steps in three append. set is tried only once there is an element to overwrite.
    if (plain.empty() || rng() % 3 != 0) {
      v.push_back(value);
      plain.push_back(value);
    } else {
      const std::size_t i = rng() % plain.size();
      v.set(i, value);
      plain[i] = value;
    }
    // Snapshots are taken every 500 steps and at steps 1023 and 1024, and one more after the loop.
    if (step % 500 == 0 || step == 1023 || step == 1024) snapshots.emplace_back(v, plain);
  }
  snapshots.emplace_back(v, plain);
  for (const auto& [snap, expected] : snapshots) {
    ASSERT_EQ(snap.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(snap[i], expected[i]) << i;
  }
  // The sizes include 0, for an empty bulk build.
  for (const std::size_t n : {0u, 1u, 31u, 32u, 33u, 1024u, 1025u, 40000u}) {
    std::vector<std::uint64_t> values(n);
    for (auto& x : values) x = rng();
    const auto built = PersistentVector<std::uint64_t>::from_vector(values);
    PersistentVector<std::uint64_t> pushed;
    for (const auto x : values) pushed.push_back(x);
    ASSERT_EQ(built.size(), n);
    EXPECT_TRUE(built == pushed) << n;
    // grown is a copy of built, and pushing to it must leave built's size at n.
    auto grown = built;
    grown.push_back(5);  // appending after a bulk build still works
    EXPECT_EQ(grown[n], 5u);
    EXPECT_EQ(built.size(), n);
  }
}

TEST(PersistentMap, AgreesWithStdMapAndKeepsSnapshots) {
  std::mt19937_64 rng(11);
  PersistentMap<std::string, int> m;
  std::map<std::string, int> plain;
  std::vector<std::pair<PersistentMap<std::string, int>, std::map<std::string, int>>> snapshots;
  for (int step = 0; step < 4000; ++step) {
    const std::string key = "k" + std::to_string(rng() % 1500);
    const int value = static_cast<int>(rng() % 1000);
    // insert_or_assign returns true only when the key was absent, which the std::map lookup
    // confirms on each step.
    const bool added = m.insert_or_assign(key, value);
    EXPECT_EQ(added, plain.find(key) == plain.end());
    plain[key] = value;
    if (step % 400 == 0) snapshots.emplace_back(m, plain);
  }
  snapshots.emplace_back(m, plain);
  for (const auto& [snap, expected] : snapshots) {
    ASSERT_EQ(snap.size(), expected.size());
    std::vector<std::pair<std::string, int>> seen;
    // for_each must visit entries in std::map order, ascending by key, for the two sequences to
    // match exactly.
    snap.for_each([&](const std::string& k, int v) { seen.emplace_back(k, v); });
    const std::vector<std::pair<std::string, int>> want(expected.begin(), expected.end());
    EXPECT_EQ(seen, want);
    for (const auto& [k, v] : expected) {
      ASSERT_NE(snap.find(k), nullptr);
      EXPECT_EQ(*snap.find(k), v);
    }
    // find returns a null pointer for a key that was never inserted.
    EXPECT_EQ(snap.find(std::string("absent")), nullptr);
  }
}

}  // namespace
}  // namespace zuv

/*
 * Test helpers that load a JSON known-answer file from the test data directory into one map per
 * case, and turn hex strings into byte vectors or fixed-size arrays, reporting bad input as
 * non-fatal gtest failures.
 */
#pragma once
// Reads the shared known-answer files: row 0 a label, row 1 the field names,
// then one row per case. Gives each case as a map from field name to value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/hex.hpp"

namespace zuv::orchard::test {

using Case = std::map<std::string, nlohmann::json>;

inline std::vector<Case> read_vector_file(const std::string& name) {
  std::ifstream in(std::string(ZUV_TEST_DATA_DIR) + "/" + name);
  // A missing file is only reported here; the parse below still runs on the failed stream.
  EXPECT_TRUE(in.good()) << name;
  const nlohmann::json all = nlohmann::json::parse(in);
  std::vector<std::string> fields;
  const std::string header = all.at(1).at(0).get<std::string>();
  for (std::size_t start = 0;;) {
    // Splits on ", " exactly: when find returns npos, comma - start wraps to a huge count that
    // substr clamps, so the last name runs to the end of the header.
    const std::size_t comma = header.find(", ", start);
    fields.push_back(header.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  std::vector<Case> cases;
  for (std::size_t r = 2; r < all.size(); ++r) {
    Case c;
    // Fields are matched by position; at() throws when a row is shorter than the header.
    for (std::size_t f = 0; f < fields.size(); ++f) c[fields[f]] = all.at(r).at(f);
    cases.push_back(std::move(c));
  }
  EXPECT_FALSE(cases.empty()) << name;
  return cases;
}

inline std::vector<std::uint8_t> bytes_of(const nlohmann::json& v) {
  auto b = from_hex_any_case(v.get<std::string>());
  EXPECT_TRUE(b.has_value());
  return b.value_or(std::vector<std::uint8_t>{});
}

template <std::size_t N>
std::array<std::uint8_t, N> array_of(const nlohmann::json& v) {
  const auto b = bytes_of(v);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  // A wrong length is reported, and the copy stops at the shorter of the two, leaving any
  // remaining bytes zero.
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

inline std::string hex_of(std::span<const std::uint8_t> b) { return to_hex(b); }

}  // namespace zuv::orchard::test

/*
 * Loads known-answer files into one map per case and decodes hex fields into bytes or 32-byte
 * arrays, with gtest failures that name the missing file or print the bad value.
 */
#pragma once
// Reads the shared Orchard known-answer files: a JSON array whose row 0 is a
// label, row 1 the comma-separated field names, and each later row one case.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/hex.hpp"

namespace zuv::orchard::testing {

using VectorCase = std::map<std::string, nlohmann::json>;

inline std::vector<VectorCase> load_vectors(const std::string& file) {
  std::ifstream in(std::string(ZUV_TEST_DATA_DIR) + "/" + file);
  EXPECT_TRUE(in.good()) << "missing vector file " << file;
  // Returning no cases lets a caller's count check fail instead of parsing an unopened stream.
  if (!in.good()) return {};
  const nlohmann::json rows = nlohmann::json::parse(in);
  std::vector<std::string> names;
  const std::string header = rows.at(1).at(0).get<std::string>();
  for (std::size_t start = 0;;) {
    const std::size_t comma = header.find(", ", start);
    // Splits on ", " exactly; the name after the last separator runs to the end of the header.
    names.push_back(header.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  std::vector<VectorCase> cases;
  for (std::size_t r = 2; r < rows.size(); ++r) {
    VectorCase c;
    // Fields are matched by position; at(i) throws when a row has fewer entries than the header
    // has names.
    for (std::size_t i = 0; i < names.size(); ++i) c[names[i]] = rows[r].at(i);
    cases.push_back(std::move(c));
  }
  // A file with no case rows is not a failure here; callers check the count themselves.
  return cases;
}

inline std::vector<std::uint8_t> hex_bytes(const nlohmann::json& v) {
  auto b = from_hex_any_case(v.get<std::string>());
  EXPECT_TRUE(b.has_value()) << "bad hex in vector: " << v;
  return b.value_or(std::vector<std::uint8_t>{});
}

inline std::array<std::uint8_t, 32> hex32(const nlohmann::json& v) {
  const auto b = hex_bytes(v);
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(b.size(), 32u) << v;
  // Copies at most 32 bytes; a short value leaves the tail zero after the size mismatch has been
  // reported.
  for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = b[i];
  return out;
}

}  // namespace zuv::orchard::testing

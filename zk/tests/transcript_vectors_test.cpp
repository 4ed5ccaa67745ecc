// The transcript against known answers computed apart from it
// (zk/tools/transcript_vectors.py, from zk/README.md's description of the
// transcript's bytes): every byte each element absorbs and every byte of
// each challenge, so a transcript that absorbed only part of an encoding, or
// drew narrower challenges, would give other answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "zk/transcript.hpp"

namespace zuv::zk {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

struct Step {
  enum class Kind { scalar, point, challenge } kind;
  std::string label;  // the scalar's name, the point's multiple k
  Bytes32 bytes;      // as absorbed, or the challenge's encoding
};
struct Case {
  std::string name;
  std::vector<Step> steps;
};

std::vector<Case> load_cases() {
  std::ifstream in(std::string(ZUV_SOURCE_DIR) + "/zk/tests/data/transcript_vectors.txt");
  EXPECT_TRUE(in.good()) << "missing zk/tests/data/transcript_vectors.txt";
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind, label, hex;
    words >> kind;
    if (kind == "case") {
      cases.push_back({line.substr(5), {}});
      continue;
    }
    if (kind != "challenge") words >> label;
    words >> hex;
    const auto bytes = from_hex_any_case(hex);
    if (cases.empty() || !bytes || bytes->size() != 32 || (kind != "scalar" && kind != "point" && kind != "challenge")) {
      ADD_FAILURE() << "bad line: " << line;
      return {};
    }
    Step s{kind == "scalar" ? Step::Kind::scalar : kind == "point" ? Step::Kind::point : Step::Kind::challenge, label, {}};
    std::copy(bytes->begin(), bytes->end(), s.bytes.begin());
    cases.back().steps.push_back(s);
  }
  return cases;
}

// [k]G for the signed multiple a point line names.
VestaPoint multiple(const std::string& k) {
  const bool negative = k[0] == '-';
  const Fp m = Fp::from_u64(std::stoull(negative ? k.substr(1) : k));
  return VestaPoint::generator().mul(negative ? -m : m);
}

Bytes32 bytes_of(const Fp& s) { return s.to_bytes(); }

TEST(TranscriptVectors, EveryAbsorbedByteAndEveryChallengeMatchesTheKnownAnswers) {
  const auto cases = load_cases();
  ASSERT_GE(cases.size(), 7u);
  std::size_t challenges = 0, points = 0, scalars = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + c.name);
    // The hash state alone, a writer (whose proof bytes are the elements'
    // encodings in turn), and a reader of what the writer wrote.
    Transcript hash;
    TranscriptWriter writer;
    std::vector<std::uint8_t> expected_proof;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " " + s.label);
      switch (s.kind) {
        case Step::Kind::scalar: {
          const auto v = Fp::from_bytes(s.bytes);
          ASSERT_TRUE(v.has_value()) << "a non-canonical scalar in the vectors";
          hash.absorb_scalar(*v);
          writer.write_scalar(*v);
          ++scalars;
          break;
        }
        case Step::Kind::point: {
          // The point's encoding is part of what is pinned: [k]G is computed here.
          const VestaPoint p = multiple(s.label);
          ASSERT_EQ(p.to_bytes(), s.bytes) << "the compressed form of [" << s.label << "]G";
          hash.absorb_point(p.to_bytes());
          // Both of the writer's forms of a point, in turn.
          if (points % 2 == 0) {
            writer.write_point(p);
          } else {
            writer.write_point(p.to_affine());
          }
          ++points;
          break;
        }
        case Step::Kind::challenge:
          EXPECT_EQ(to_hex(bytes_of(hash.squeeze_challenge())), to_hex(s.bytes)) << "the hash's challenge";
          EXPECT_EQ(to_hex(bytes_of(writer.squeeze_challenge())), to_hex(s.bytes)) << "the writer's challenge";
          ++challenges;
          continue;
      }
      expected_proof.insert(expected_proof.end(), s.bytes.begin(), s.bytes.end());
    }
    EXPECT_EQ(writer.bytes(), expected_proof);

    TranscriptReader reader(expected_proof);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("reading step " + std::to_string(i) + " " + s.label);
      if (s.kind == Step::Kind::scalar) {
        auto v = reader.read_scalar();
        ASSERT_TRUE(v.has_value()) << v.error().message;
        EXPECT_EQ(v->to_bytes(), s.bytes);
      } else if (s.kind == Step::Kind::point) {
        auto p = reader.read_point();
        ASSERT_TRUE(p.has_value()) << p.error().message;
        EXPECT_EQ(p->to_bytes(), s.bytes);
      } else {
        EXPECT_EQ(to_hex(bytes_of(reader.squeeze_challenge())), to_hex(s.bytes)) << "the reader's challenge";
      }
    }
    EXPECT_TRUE(reader.finish().has_value());
  }
  // What the vectors must hold to pin what they are for.
  EXPECT_GE(challenges, 30u);
  EXPECT_GE(points, 10u);
  EXPECT_GE(scalars, 20u);
}

}  // namespace
}  // namespace zuv::zk

/*
 * Checks that Action::form validates the encoded nullifier, rk, cmx, epk and cv_net, and reports
 * the first failing field with that field's own message. It also checks that Bundle::form accepts
 * only 2 to 8 actions, a canonical anchor and a proof sized for the action count. Each case starts
 * from a valid set of fields and edits one or two of them.
 */
#include "orchard/action.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orchard/bundle.hpp"
#include "pasta/fields.hpp"

namespace zuv::orchard {

using pasta::Fp;

namespace {

// Encodings found by search over small x, so the fixture needs no point code.
Bytes32 point_with_x(std::uint64_t start, bool want_point, bool odd_sign = false) {
  // Scans upward from start. When want_point is true, the first x where x^3 + 5 is a square lies
  // on the curve y^2 = x^3 + 5; when it is false, the first x where it is not a square has no
  // point.
  for (std::uint64_t k = start;; ++k) {
    const Fp x = Fp::from_u64(k);
    if ((x.square() * x + Fp::from_u64(5)).is_square() == want_point) {
      Bytes32 b = x.to_bytes();
      // Setting the top bit of the last byte gives the same x with the other y sign.
      if (odd_sign) b[31] |= 0x80;
      return b;
    }
  }
}

// Writes the 64-bit limbs in little-endian order to get the bytes of p itself, the smallest value
// that is not below p.
Bytes32 modulus_bytes() {
  Bytes32 b{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) b[8 * i + j] = static_cast<std::uint8_t>(Fp::modulus[i] >> (8 * j));
  return b;
}

struct Parts {
  Bytes32 nf{}, rk{}, cmx{}, epk{}, cv_net{};
  EncCiphertext enc{};
  OutCiphertext out{};
};

// The point searches start at different x values so that rk, epk and cv_net get different
// encodings. No case edits the ciphertext fills.
Parts valid_parts() {
  Parts p;
  p.nf = Fp::from_u64(11).to_bytes();
  p.rk = point_with_x(2, true);
  p.cmx = Fp::from_u64(12).to_bytes();
  p.epk = point_with_x(40, true, true);
  p.cv_net = point_with_x(90, true);
  p.enc.fill(0xa5);
  p.out.fill(0x5a);
  return p;
}

Result<Action> form(const Parts& p) { return Action::form(p.nf, p.rk, p.cmx, p.epk, p.enc, p.out, p.cv_net); }

TEST(Action, FormingChecksEveryEncodingInOrder) {
  const Bytes32 identity{}, not_a_point = point_with_x(2, false), too_big = modulus_bytes();
  const char* kCrypto = "invalid cryptographic encoding";
  const char* kRk = "Malformed verification key encoding.";
  const char* kIdentityRk = "an Orchard action with identity `rk` is not valid";
  const char* kEpk = "an Orchard action's `epk` is not a valid non-identity Pallas point";
  // Each case holds a name, an edit, and the expected error message, or nullptr for success. The
  // two "before" cases fix the order of the checks when two fields are bad.
  const std::vector<std::tuple<const char*, std::function<void(Parts&)>, const char*>> cases = {
      {"valid", [](Parts&) {}, nullptr},
      {"identity cv_net", [&](Parts& p) { p.cv_net = identity; }, nullptr},
      {"nf not below p", [&](Parts& p) { p.nf = too_big; }, kCrypto},
      {"rk not a point", [&](Parts& p) { p.rk = not_a_point; }, kRk},
      {"rk x not below p", [&](Parts& p) { p.rk = too_big; }, kRk},
      {"cmx not below p", [&](Parts& p) { p.cmx = too_big; }, kCrypto},
      {"cv_net not a point", [&](Parts& p) { p.cv_net = not_a_point; }, kCrypto},
      {"identity rk", [&](Parts& p) { p.rk = identity; }, kIdentityRk},
      {"identity rk before identity epk", [&](Parts& p) { p.rk = p.epk = identity; }, kIdentityRk},
      {"identity epk", [&](Parts& p) { p.epk = identity; }, kEpk},
      {"epk not a point", [&](Parts& p) { p.epk = not_a_point; }, kEpk},
      {"epk x not below p", [&](Parts& p) { p.epk = too_big; }, kEpk},
      {"bad nf reported before bad rk", [&](Parts& p) { p.rk = not_a_point, p.nf = too_big; }, kCrypto},
  };
  // Each case gets fresh parts, so edits never carry over from one case to the next.
  for (const auto& [name, edit, want] : cases) {
    Parts p = valid_parts();
    edit(p);
    const auto a = form(p);
    if (want == nullptr) {
      ASSERT_TRUE(a.has_value()) << name << ": " << a.error().message;
      EXPECT_EQ(a->rk(), p.rk);
      EXPECT_EQ(a->epk(), p.epk);
      EXPECT_EQ(a->cv_net(), p.cv_net);
      EXPECT_EQ(a->enc_ciphertext(), p.enc);
      EXPECT_EQ(a->out_ciphertext(), p.out);
    } else {
      ASSERT_FALSE(a.has_value()) << name;
      EXPECT_EQ(a.error().message, want) << name;
    }
  }
}

TEST(Action, BundleFormingChecksCountAnchorAndProofLength) {
  const Action a = *form(valid_parts());
  const Bytes32 anchor = Fp::from_u64(3).to_bytes();
  // Counts 0, 1 and 9 fall outside 2 to 8, so only 2, 3 and 8 should form a bundle.
  for (std::size_t n : {0u, 1u, 2u, 3u, 8u, 9u}) {
    const auto b = Bundle::form(std::vector<Action>(n, a), {}, -5, anchor, std::vector<std::uint8_t>(proof_size(n)), {});
    EXPECT_EQ(b.has_value(), n >= 2 && n <= 8) << n;
    if (b) {
      EXPECT_EQ(b->value_balance(), -5);
      EXPECT_EQ(action_instances(b->actions(), b->flags(), b->anchor()).size(), n);
    }
  }
  const std::vector<Action> two(2, a);
  EXPECT_EQ(Bundle::form(two, {}, 0, modulus_bytes(), std::vector<std::uint8_t>(proof_size(2)), {}).error().message,
            "invalid cryptographic encoding");
  // A proof sized for three actions does not match two actions.
  EXPECT_FALSE(Bundle::form(two, {}, 0, anchor, std::vector<std::uint8_t>(proof_size(3)), {}).has_value());
}

}  // namespace
}  // namespace zuv::orchard

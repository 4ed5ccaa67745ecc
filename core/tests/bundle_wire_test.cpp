/*
 * Tests decode_bundle and encode_wire_bundle, which move an Orchard bundle between its hex wire
 * form and its decoded form. The refusal test starts from the fixture's two-action shield bundle
 * and makes one or two edits per case. Each case checks the first error reported, which pins down
 * the order of checks: counts, proof, value balance, each action's fields in turn and, only after
 * all actions, the anchor. The round-trip test decodes fixture bundles, encodes them back and
 * compares the wire form, the JSON text, the effects and a second decode.
 */
#include "core/consensus/bundle_wire.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/hex.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/shielded_fixture.hpp"
#include "pasta/pallas.hpp"

namespace zuv {
namespace {

using testing::shielded_fixture;

// The Pallas base field modulus, little-endian: the smallest non-canonical element.
const std::string kModulus = "01000000ed302d991bf94c09fc98462200000000000000000000000000000040";
// 64 zero digits, 32 zero bytes; the rk and epk cases show decoding takes this as the identity
// point.
const std::string kIdentity(64, '0');

// 32 bytes that are no Pallas point (x^3 + 5 has no square root).
std::string not_a_point() {
  // Writes x little-endian into the low 8 bytes, with the other 24 zero. Returns the first such
  // encoding the point decoder refuses; the loop has no bound and ends only at that refusal.
  for (std::uint64_t x = 1;; ++x) {
    orchard::Bytes32 b{};
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (8 * i));
    if (!pasta::PallasPoint::from_bytes_vartime(b)) return to_hex(b);
  }
}

// Signed, so the cases can form kCap + 1 and -kCap - 1.
constexpr auto kCap = static_cast<std::int64_t>(MAX_SUPPLY_ATOMS);

TEST(BundleWire, DecodingRefusesInCheckOrder) {
  const WireBundle base = shielded_fixture().shield.bundle;
  // Later cases edit actions[0] and actions[1], so the base needs exactly two.
  ASSERT_EQ(base.effects.actions.size(), 2u);
  const std::string bad_point = not_a_point();
  struct Case {
    const char* why;
    std::function<void(WireBundle&)> change;
    std::string error;  // empty: decodes
  };
  // Count comes first: one or nine actions, or three actions with two signatures, are refused even
  // with the proof cleared. The proof's length and case come next, checked before a value balance
  // that may reach ±kCap inclusive. Within an action, the nullifier comes before rk, and every hex
  // length is read before epk is judged as a point. A value commitment of the identity decodes. A
  // fault in the anchor is reported only after every action's faults.
  const Case cases[] = {
      {"one action", [](WireBundle& w) { w.effects.actions.resize(1); w.spend_signatures.resize(1); },
       "invalid action/signature count"},
      {"nine actions",
       [](WireBundle& w) {
         // Pads with copies of the first action and signature, so the two counts still match and
         // only their size is wrong.
         w.effects.actions.resize(9, w.effects.actions[0]);
         w.spend_signatures.resize(9, w.spend_signatures[0]);
       },
       "invalid action/signature count"},
      {"three actions, two signatures", [](WireBundle& w) { w.effects.actions.push_back(w.effects.actions[0]); },
       "invalid action/signature count"},
      {"count comes before the proof",
       [](WireBundle& w) { w.effects.actions.resize(1); w.proof.clear(); },
       "invalid action/signature count"},
      {"proof two digits short", [](WireBundle& w) { w.proof.resize(14526); }, "noncanonical proof size/hex"},
      {"proof two digits long", [](WireBundle& w) { w.proof += "00"; }, "noncanonical proof size/hex"},
      {"proof with a capital digit", [](WireBundle& w) { w.proof[100] = 'A'; }, "noncanonical proof size/hex"},
      {"proof length before value cap",
       [](WireBundle& w) { w.proof.resize(14526); w.effects.value_balance = kCap + 1; },
       "noncanonical proof size/hex"},
      {"value balance at the cap", [](WireBundle& w) { w.effects.value_balance = kCap; }, ""},
      {"value balance at minus the cap", [](WireBundle& w) { w.effects.value_balance = -kCap; }, ""},
      {"value balance one over", [](WireBundle& w) { w.effects.value_balance = kCap + 1; },
       "value balance exceeds cap"},
      {"value balance one under", [](WireBundle& w) { w.effects.value_balance = -kCap - 1; },
       "value balance exceeds cap"},
      {"nullifier at the modulus", [](WireBundle& w) { w.effects.actions[0].nullifier = kModulus; },
       "invalid cryptographic encoding"},
      {"nullifier in capitals",
       [](WireBundle& w) { w.effects.actions[0].nullifier[0] = 'A'; },
       "noncanonical hex"},
      {"nullifier before rk",
       [&](WireBundle& w) { w.effects.actions[0].nullifier = kModulus; w.effects.actions[0].rk = "zz"; },
       "invalid cryptographic encoding"},
      {"rk no point", [&](WireBundle& w) { w.effects.actions[0].rk = bad_point; },
       "Malformed verification key encoding."},
      {"rk the identity", [](WireBundle& w) { w.effects.actions[1].rk = kIdentity; },
       "an Orchard action with identity `rk` is not valid"},
      {"commitment at the modulus", [](WireBundle& w) { w.effects.actions[0].commitment = kModulus; },
       "invalid cryptographic encoding"},
      {"epk the identity", [](WireBundle& w) { w.effects.actions[0].epk = kIdentity; },
       "an Orchard action's `epk` is not a valid non-identity Pallas point"},
      {"epk no point", [&](WireBundle& w) { w.effects.actions[0].epk = bad_point; },
       "an Orchard action's `epk` is not a valid non-identity Pallas point"},
      {"epk is taken unchanged until the ciphertexts are read",
       [&](WireBundle& w) { w.effects.actions[0].epk = bad_point; w.effects.actions[0].ciphertext.pop_back(); },
       "noncanonical hex"},
      {"ciphertext one digit short", [](WireBundle& w) { w.effects.actions[0].ciphertext.pop_back(); },
       "noncanonical hex"},
      {"outgoing ciphertext too long", [](WireBundle& w) { w.effects.actions[0].outgoing_ciphertext += "00"; },
       "noncanonical hex"},
      {"value commitment the identity", [](WireBundle& w) { w.effects.actions[0].value_commitment = kIdentity; },
       ""},
      {"value commitment no point", [&](WireBundle& w) { w.effects.actions[0].value_commitment = bad_point; },
       "invalid cryptographic encoding"},
      {"spend signature short", [](WireBundle& w) { w.spend_signatures[1].resize(126); }, "noncanonical hex"},
      {"anchor at the modulus", [](WireBundle& w) { w.effects.anchor = kModulus; }, "invalid cryptographic encoding"},
      {"second action's fault before the anchor's",
       [](WireBundle& w) { w.effects.anchor = kModulus; w.effects.actions[1].rk = kIdentity; },
       "an Orchard action with identity `rk` is not valid"},
      {"binding signature in capitals", [](WireBundle& w) { w.binding_signature[0] = 'F'; w.binding_signature[1] = 'F'; },
       "noncanonical hex"},
  };
  // The unchanged base must decode, so any refusal below comes from the case's edit.
  ASSERT_TRUE(decode_bundle(base).has_value());
  for (const Case& c : cases) {
    // Each case edits its own copy, so no edit carries over to the next.
    WireBundle w = base;
    c.change(w);
    const auto decoded = decode_bundle(w);
    if (c.error.empty()) {
      // If decoding fails here, the message is streamed to show why.
      EXPECT_TRUE(decoded.has_value()) << c.why << ": " << decoded.error().message;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.why;
      EXPECT_EQ(decoded.error().message, c.error) << c.why;
    }
  }
}

TEST(BundleWire, EncodingAndDecodingFitTogether) {
  // A shield with no spends and a transfer with a spend, both from the fixture.
  for (const Transaction* t : {&shielded_fixture().shield, &shielded_fixture().private_transfer}) {
    const auto bundle = decode_bundle(t->bundle);
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
    // Decoded bundles carry default flags, and the proof size matches orchard::proof_size for the
    // action count.
    EXPECT_EQ(bundle->flags(), orchard::BundleFlags{});
    EXPECT_EQ(bundle->proof().size(), orchard::proof_size(bundle->actions().size()));

    // Re-encoding must give back the same wire fields, and both forms must write the same JSON, so
    // the round trip loses nothing.
    const WireBundle again = encode_wire_bundle(*bundle);
    EXPECT_EQ(again, t->bundle);
    std::string first, second;
    write_wire_bundle_json(first, t->bundle);
    write_wire_bundle_json(second, again);
    EXPECT_EQ(first, second);
    // bundle_effects rebuilds only the effects part, which must equal the wire effects.
    EXPECT_EQ(bundle_effects(*bundle), t->bundle.effects);

    // Decoding the re-encoded form gives an equal bundle, closing the loop in the other direction.
    const auto redecoded = decode_bundle(again);
    ASSERT_TRUE(redecoded.has_value());
    EXPECT_EQ(*redecoded, *bundle);
  }
}

}  // namespace
}  // namespace zuv

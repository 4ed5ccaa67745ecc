/*
 * Tests the bundle builder end to end against a fixed wallet: nine notes of one key are committed
 * into a small tree that gives real Merkle paths, and build_and_sign adds spends and outputs,
 * builds with a seeded ChaCha12 generator, proves, hashes the public effects into a digest and
 * signs under it. The tests check the action count, value balance, verification, nullifiers and
 * delivery to the payee; that edits to any part of a signed bundle are refused, either by a named
 * check or anywhere; what the builder refuses; and that the seed alone decides every random
 * choice.
 */
#include "orchard/builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "common/blake2b.hpp"
#include "common/sanitizers.hpp"
#include "orchard/chacha12.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;

namespace {

// A note commitment tree holding a few leaves, enough to give real paths.
struct SmallTree {
  // levels[0] holds the leaves in position order; each level above stores only nodes built from
  // stored children, and any node beyond them is an empty subtree root.
  std::vector<std::vector<Fp>> levels;  // levels[l] holds the stored nodes of level l

  // Each pair below[i], below[i + 1] is hashed with the level number, and an odd last node is
  // paired with that level's empty root; nine leaves give levels of 9, 5, 3, 2, 1, 1, ... nodes.
  explicit SmallTree(std::vector<Fp> leaves) {
    levels.push_back(std::move(leaves));
    for (unsigned l = 0; l < kMerkleDepth; ++l) {
      const auto& below = levels.back();
      std::vector<Fp> up;
      for (std::size_t i = 0; i < below.size(); i += 2)
        up.push_back(merkle_crh(l, below[i], i + 1 < below.size() ? below[i + 1] : empty_roots()[l]));
      levels.push_back(std::move(up));
    }
  }
  // The top level is empty only when there are no leaves; then the root is the empty tree's root.
  Fp root() const { return levels[kMerkleDepth].empty() ? empty_roots()[kMerkleDepth] : levels[kMerkleDepth][0]; }
  MerklePath path(std::uint32_t position) const {
    MerklePath p;
    p.position = position;
    for (unsigned l = 0; l < kMerkleDepth; ++l) {
      // The level-l sibling is the node at (position >> l) ^ 1; for position 4 that is node 5,
      // then 3, then 0, and any sibling past the stored nodes is the empty root of that level.
      const std::size_t sibling = (position >> l) ^ 1;
      p.siblings[l] = sibling < levels[l].size() ? levels[l][sibling] : empty_roots()[l];
    }
    return p;
  }
};

SpendingKey key_from(std::uint8_t tag) {
  std::array<std::uint8_t, 32> b{};
  // Byte i is tag * 31 + i, truncated to eight bits, so tags 1, 2 and 3 give three different keys.
  for (std::uint8_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(tag * 31 + i);
  return *SpendingKey::from_bytes(b);
}

// The wallet's notes, all in one tree: 8 external notes and one change note.
struct Wallet {
  SpendingKey sk = key_from(1);
  FullViewingKey fvk = FullViewingKey::from_spending_key(sk);
  std::vector<Note> notes;
  std::unique_ptr<SmallTree> tree;

  Wallet() {
    // A fixed seed keeps the notes, and so the tree and anchor, the same on every run; note i has
    // value 1000 * (i + 1) and goes to address index i, note 8 to the internal scope.
    ChaCha12Rng rng(Bytes32{42});
    std::vector<Fp> leaves;
    for (std::uint32_t i = 0; i < 9; ++i) {
      const Scope scope = i == 8 ? Scope::Internal : Scope::External;
      const Address to = fvk.address_at(diversifier_index_from_u32(i), scope);
      notes.push_back(Note::create(to, 1000 * (i + 1), Fp::from_u64(77 + i), rng));
      // Leaf i is note i's cmx, so a note's wallet index is also its tree position, which
      // build_and_sign relies on when it asks for path(i).
      leaves.push_back(*notes.back().cmx());
    }
    tree = std::make_unique<SmallTree>(leaves);
  }
  Bytes32 anchor() const { return tree->root().to_bytes(); }
};

const Wallet& wallet() {
  // Built once on first use and shared by every test, since each test reads the same notes and
  // tree.
  static const Wallet w;
  return w;
}

// Stands in for the transaction digest: covers every public effect.
Bytes32 effects_digest(const std::vector<Action>& actions, std::int64_t value_balance, const Bytes32& anchor) {
  std::vector<std::uint8_t> m(anchor.begin(), anchor.end());
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value_balance) >> (8 * i)));
  for (const auto& a : actions) {
    for (const Bytes32* p : {&a.nf(), &a.rk(), &a.cmx(), &a.epk(), &a.cv_net()}) m.insert(m.end(), p->begin(), p->end());
    m.insert(m.end(), a.enc_ciphertext().begin(), a.enc_ciphertext().end());
    m.insert(m.end(), a.out_ciphertext().begin(), a.out_ciphertext().end());
  }
  return blake2b_personal<32>("test-effects", {std::span<const std::uint8_t>(m)});
}

struct Plan {
  std::vector<std::size_t> spends;      // indexes into the wallet's notes
  std::vector<std::uint64_t> outputs;   // values paid to the other key
};

const SpendingKey& payee() {
  static const SpendingKey k = key_from(2);
  return k;
}
// Output i goes to diversifier index i of the payee's external scope, so each output of a plan
// reaches a different address of one key.
Address payee_address(std::size_t i) {
  return FullViewingKey::from_spending_key(payee()).address_at(diversifier_index_from_u32(static_cast<std::uint32_t>(i)),
                                                               Scope::External);
}

// The order is fixed: spends, outputs, build, proof, digest, signatures; the seed drives the
// generator for building, proving and signing alike, and sighash_out receives the digest that was
// signed.
Result<Bundle> build_and_sign(const Plan& plan, std::uint8_t seed, Bytes32* sighash_out = nullptr) {
  const Wallet& w = wallet();
  Builder b({}, w.anchor());
  for (std::size_t i : plan.spends) {
    if (auto r = b.add_spend(w.fvk, w.notes[i], w.tree->path(static_cast<std::uint32_t>(i))); !r) return fail(r.error());
  }
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    if (auto r = b.add_output(w.fvk.ovk(Scope::External), payee_address(i), plan.outputs[i], Memo{}); !r)
      return fail(r.error());
  }
  ChaCha12Rng rng(Bytes32{seed});
  auto built = b.build(rng);
  if (!built) return fail(built.error());
  // build succeeds with an empty result when there is nothing to spend or send, which is treated
  // here as a failure.
  if (!*built) return fail("no bundle");
  auto& ub = **built;
  // The proof comes before the signatures, since apply_signatures refuses an unproven bundle.
  if (auto r = ub.create_proof(proving_key(), rng); !r) return fail(r.error());
  // The digest is taken over the unsigned bundle; the first test checks the signed bundle gives
  // back the same digest.
  const Bytes32 sighash = effects_digest(ub.actions(), ub.value_balance(), ub.anchor());
  if (sighash_out) *sighash_out = sighash;
  const Fq ask = w.sk.ask();
  return ub.apply_signatures(rng, sighash, std::span(&ask, 1));
}

TEST(Builder, BuiltBundlesVerifyAndCarryTheirValueBalance) {
  // The shielding case spends nothing and sends 2^63, giving a value balance of -2^63, the least
  // int64.
  const std::vector<Plan> plans = {
      {{0}, {400, 500}},                     // 2 actions
      {{1, 2, 8}, {100}},                    // 3 actions, one change note spent
      {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{}, {std::uint64_t{1} << 63}},        // shielding, both spends dummies: the most negative balance
  };
  const Wallet& w = wallet();
  const IncomingViewingKey payee_ivk = FullViewingKey::from_spending_key(payee()).ivk(Scope::External);
  for (std::size_t c = 0; c < plans.size(); ++c) {
    const Plan& plan = plans[c];
    // The sanitizer tree leaves out the 8-action bundle: proving it costs
    // some 15 s there, and the 2- and 3-action ones run the same code.
    if (kSanitizerBuild && plan.spends.size() == 8) continue;
    Bytes32 sighash{};
    const auto bundle = build_and_sign(plan, static_cast<std::uint8_t>(c + 1), &sighash);
    ASSERT_TRUE(bundle.has_value()) << c << ": " << bundle.error().message;
    // The builder makes as many actions as the larger of spends and outputs, and never fewer than
    // two: the four plans give 2, 3, 8 and 2 actions.
    const std::size_t n = std::max({plan.spends.size(), plan.outputs.size(), std::size_t{2}});
    EXPECT_EQ(bundle->actions().size(), n) << c;

    std::uint64_t spent = 0, sent = 0;
    for (std::size_t i : plan.spends) spent += w.notes[i].value;
    for (std::uint64_t v : plan.outputs) sent += v;
    // Compared as unsigned: for plan 1, 14000 spent less 100 sent is 13900; for the shielding
    // plan, 0 - 2^63 wraps to 2^63, which is also what -2^63 casts to.
    EXPECT_EQ(static_cast<std::uint64_t>(bundle->value_balance()), spent - sent) << c;

    EXPECT_EQ(effects_digest(bundle->actions(), bundle->value_balance(), bundle->anchor()), sighash)
        << c << ": signing must not change the effects that were signed";
    const auto ok = verify_bundle(*bundle, sighash);
    EXPECT_TRUE(ok.has_value()) << c << ": " << (ok ? "" : ok.error().message);

    // Every real spend's nullifier appears once; every output reaches the payee with its value.
    for (std::size_t i : plan.spends) {
      // Each real spend's nullifier must appear in exactly one action; dummy spends do not match
      // it.
      const Bytes32 nf = w.notes[i].nullifier(w.fvk)->to_bytes();
      EXPECT_EQ(std::count_if(bundle->actions().begin(), bundle->actions().end(),
                              [&](const Action& a) { return a.nf() == nf; }),
                1)
          << c;
    }
    std::vector<std::uint64_t> received;
    for (const auto& a : bundle->actions()) {
      // Each action's nf is its output note's rho; only outputs to the payee decrypt, and sorting
      // makes the comparison independent of which action carries which output.
      const auto found = try_note_decryption(payee_ivk, *Fp::from_bytes(a.nf()), a.epk(), a.cmx(), a.enc_ciphertext());
      if (found) received.push_back(found->note.value);
    }
    auto want = plan.outputs;
    std::sort(want.begin(), want.end());
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, want) << c;
  }
}

TEST(Builder, AnyChangedPartFailsVerification) {
  Bytes32 sighash{};
  // Two spends and three outputs give three actions, one of which spends a dummy.
  const auto bundle = build_and_sign({{0, 1}, {700, 800, 900}}, 9, &sighash);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
  const auto& acts = bundle->actions();
  ASSERT_EQ(acts.size(), 3u);

  struct Edit {
    std::vector<Action> actions;
    std::int64_t value_balance;
    Bytes32 anchor;
    std::vector<std::uint8_t> proof;
    Signature binding;
    BundleFlags flags;
  };
  // Each case below edits its own copy of this snapshot, so the bundle itself never changes.
  const Edit original{acts, bundle->value_balance(), bundle->anchor(), bundle->proof(), bundle->binding_sig(),
                      bundle->flags()};
  // Copies an action's parts, applies the edit and re-forms it through Action::form, returning
  // nullopt when the edited parts are refused there.
  auto reform = [](const Action& a, std::function<void(Bytes32& nf, Bytes32& rk, Bytes32& cmx, Bytes32& epk,
                                                        EncCiphertext& enc, OutCiphertext& out, Bytes32& cv,
                                                        Signature& sig)>
                                         edit) -> std::optional<Action> {
    Bytes32 nf = a.nf(), rk = a.rk(), cmx = a.cmx(), epk = a.epk(), cv = a.cv_net();
    EncCiphertext enc = a.enc_ciphertext();
    OutCiphertext out = a.out_ciphertext();
    Signature sig = a.spend_auth_sig();
    edit(nf, rk, cmx, epk, enc, out, cv, sig);
    auto r = Action::form(nf, rk, cmx, epk, enc, out, cv, sig);
    return r ? std::optional<Action>(*r) : std::nullopt;
  };
  // other_point is a point that decodes but is action 2's rk; other_base is the encoding of 12345,
  // a valid field element that matches no real value.
  const Bytes32 other_point = acts[2].rk();  // a valid point that belongs elsewhere
  const Bytes32 other_base = Fp::from_u64(12345).to_bytes();
  const char* kSig = "Invalid signature.";
  const char* kProof = "invalid Halo2 proof: proof does not match the public inputs";

  // Changes made under the original digest, each caught by a named check.
  using ActionEdit = std::function<void(Bytes32&, Bytes32&, Bytes32&, Bytes32&, EncCiphertext&, OutCiphertext&,
                                        Bytes32&, Signature&)>;
  // Each case is a name, an edit that returns true, and the message verify_bundle must give under
  // the original digest: changes to signatures, rk, value balance or cv_net fail a signature
  // check, while changes to the proof's public inputs, the proof itself or the action order fail
  // the proof.
  const std::vector<std::tuple<const char*, std::function<bool(Edit&)>, const char*>> cases = {
      {"spend signature R", [&](Edit& e) { return (e.actions[1] = *reform(e.actions[1], ActionEdit([](auto&, auto&, auto&, auto&, auto&, auto&, auto&, Signature& s) { s[3] ^= 1; }))), true; }, kSig},
      {"spend signature S", [&](Edit& e) { return (e.actions[0] = *reform(e.actions[0], ActionEdit([](auto&, auto&, auto&, auto&, auto&, auto&, auto&, Signature& s) { s[40] ^= 1; }))), true; }, kSig},
      {"rk of another action", [&](Edit& e) { return (e.actions[0] = *reform(e.actions[0], ActionEdit([&](auto&, Bytes32& rk, auto&, auto&, auto&, auto&, auto&, auto&) { rk = other_point; }))), true; }, kSig},
      {"binding signature", [&](Edit& e) { return e.binding[63] ^= 0x01, true; }, kSig},
      {"value balance + 1", [&](Edit& e) { return ++e.value_balance, true; }, kSig},
      {"cv_net of another point", [&](Edit& e) { return (e.actions[2] = *reform(e.actions[2], ActionEdit([&](auto&, auto&, auto&, auto&, auto&, auto&, Bytes32& cv, auto&) { cv = other_point; }))), true; }, kSig},
      {"nullifier", [&](Edit& e) { return (e.actions[1] = *reform(e.actions[1], ActionEdit([&](Bytes32& nf, auto&, auto&, auto&, auto&, auto&, auto&, auto&) { nf = other_base; }))), true; }, kProof},
      {"note commitment", [&](Edit& e) { return (e.actions[2] = *reform(e.actions[2], ActionEdit([&](auto&, auto&, Bytes32& cmx, auto&, auto&, auto&, auto&, auto&) { cmx = other_base; }))), true; }, kProof},
      {"anchor", [&](Edit& e) { return e.anchor = other_base, true; }, kProof},
      {"flags", [&](Edit& e) { return e.flags.outputs_enabled = false, true; }, kProof},
      {"proof byte", [&](Edit& e) { return e.proof[5000] ^= 0x10, true; }, kProof},
      {"action order", [&](Edit& e) { return std::swap(e.actions[0], e.actions[1]), true; }, kProof},
  };
  for (const auto& [name, edit, want] : cases) {
    Edit e = original;
    edit(e);
    // Bundle::form must accept each edited bundle, so the refusal comes from verify_bundle and its
    // message can be compared.
    const auto changed = Bundle::form(e.actions, e.flags, e.value_balance, e.anchor, e.proof, e.binding);
    ASSERT_TRUE(changed.has_value()) << name;
    const auto r = verify_bundle(*changed, sighash);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message, want) << name;
  }

  // Any single changed byte of the effects, signatures or proof, with the
  // digest recomputed over the changed effects, is refused somewhere.
  std::size_t tried = 0;
  // Recomputes the digest over the edited effects, so a refusal cannot come from the digest alone;
  // an edit that no longer forms a bundle counts as tried and refused.
  auto expect_refused = [&](const Edit& e, const std::string& what) {
    ++tried;
    const auto changed = Bundle::form(e.actions, e.flags, e.value_balance, e.anchor, e.proof, e.binding);
    if (!changed) return;  // no longer a bundle at all
    const Bytes32 digest = effects_digest(changed->actions(), changed->value_balance(), changed->anchor());
    EXPECT_FALSE(verify_bundle(*changed, digest).has_value()) << what;
  };
  // Probes both ends and the middle: for 32 bytes, positions 0, 1, 16, 30 and 31.
  auto positions = [](std::size_t size) {
    return std::vector<std::size_t>{0, 1, size / 2, size - 2, size - 1};
  };
  for (std::size_t i = 0; i < acts.size(); ++i) {
    for (int field = 0; field < 8; ++field) {
      // Field indexes follow the bytes array below: 4 is the 580-byte encrypted note, 5 the
      // 80-byte outgoing ciphertext, 7 the 64-byte spend signature, the rest 32 bytes.
      const std::size_t size = field == 4 ? 580 : field == 5 ? 80 : field == 7 ? 64 : 32;
      for (std::size_t pos : positions(size)) {
        Edit e = original;
        const auto a = reform(e.actions[i], ActionEdit([&](Bytes32& nf, Bytes32& rk, Bytes32& cmx, Bytes32& epk,
                                                           EncCiphertext& enc, OutCiphertext& out, Bytes32& cv,
                                                           Signature& sig) {
          std::uint8_t* bytes[] = {nf.data(), rk.data(), cmx.data(), epk.data(),
                                   enc.data(), out.data(), cv.data(), sig.data()};
          bytes[field][pos] ^= 0x01;
        }));
        // An edit that Action::form refuses is already refused, so it counts as tried without a
        // verify.
        if (!a) {
          ++tried;
          continue;
        }
        e.actions[i] = *a;
        expect_refused(e, "action " + std::to_string(i) + " field " + std::to_string(field) + " byte " +
                              std::to_string(pos));
      }
    }
  }
  for (std::size_t pos : positions(32)) {
    Edit e = original;
    e.anchor[pos] ^= 0x01;
    expect_refused(e, "anchor byte " + std::to_string(pos));
  }
  for (std::size_t pos : positions(64)) {
    Edit e = original;
    e.binding[pos] ^= 0x01;
    expect_refused(e, "binding byte " + std::to_string(pos));
  }
  // Every 509th proof byte, which keeps the number of proofs verified small.
  for (std::size_t pos = 0; pos < original.proof.size(); pos += 509) {
    Edit e = original;
    e.proof[pos] ^= 0x01;
    expect_refused(e, "proof byte " + std::to_string(pos));
  }
  // Bits 0, 9, 18, ..., 63: eight edits, the last hitting the sign bit.
  for (int bit = 0; bit < 64; bit += 9) {
    Edit e = original;
    e.value_balance ^= std::int64_t{1} << bit;
    expect_refused(e, "value balance bit " + std::to_string(bit));
  }
  // Three actions times eight fields times five positions alone give 120 edits.
  EXPECT_GT(tried, 100u);
  // The edits worked on copies, so the snapshot's bundle must still verify under its digest.
  EXPECT_TRUE(verify_bundle(*bundle, sighash).has_value()) << "the unchanged bundle still verifies";
}

TEST(Builder, RefusesWhatItCannotBuild) {
  const Wallet& w = wallet();
  const FullViewingKey other = FullViewingKey::from_spending_key(key_from(3));
  // Note 3 with the path of position 4 hashes to a root other than the builder's anchor, so it is
  // reported as an anchor mismatch.
  const std::vector<std::tuple<const char*, Plan, std::function<Result<void>(Builder&)>, const char*>> cases = {
      {"note of another key", {}, [&](Builder& b) { return b.add_spend(other, w.notes[0], w.tree->path(0)); },
       "FullViewingKey does not correspond to the given note"},
      {"path of another leaf", {}, [&](Builder& b) { return b.add_spend(w.fvk, w.notes[3], w.tree->path(4)); },
       "All anchors must be equal."},
      {"spends disabled", {}, [&](Builder&) {
         // This case ignores the builder passed in and makes its own with flags that disable
         // spends.
         Builder b(BundleFlags{false, true}, w.anchor());
         return b.add_spend(w.fvk, w.notes[0], w.tree->path(0));
       },
       "spends are disabled in this bundle"},
  };
  for (const auto& [name, plan, act, want] : cases) {
    Builder b({}, w.anchor());
    const auto r = act(b);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message, want) << name;
  }

  // An anchor that is not the wallet tree's root refuses a spend whose path leads to that root.
  Builder wrong_anchor({}, Fp::from_u64(9).to_bytes());
  EXPECT_EQ(wrong_anchor.add_spend(w.fvk, w.notes[0], w.tree->path(0)).error().message, "All anchors must be equal.");

  ChaCha12Rng rng(Bytes32{5});
  const auto empty = Builder({}, w.anchor()).build(rng);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value()) << "nothing to spend or send gives no bundle";

  // Sending 2^63 + 1 with nothing spent needs a value balance of -(2^63 + 1), below the least
  // int64.
  EXPECT_EQ(build_and_sign({{}, {std::uint64_t{1} << 63, 1}}, 1).error().message, "value balance out of range");

  // Signing needs the proof first, and a key for every real spend.
  Builder b({}, w.anchor());
  // One real spend and no outputs; the calls below show that failed signing leaves the bundle
  // usable for a later attempt.
  ASSERT_TRUE(b.add_spend(w.fvk, w.notes[1], w.tree->path(1)).has_value());
  auto built = b.build(rng);
  ASSERT_TRUE(built.has_value() && built->has_value());
  auto& ub = **built;
  const Bytes32 msg{1};
  const Fq ask = w.sk.ask(), wrong = key_from(3).ask();
  // Signing before the proof is refused.
  EXPECT_FALSE(ub.apply_signatures(rng, msg, std::span(&ask, 1)).has_value());
  ASSERT_TRUE(ub.create_proof(proving_key(), rng).has_value());
  // A key that does not match the real spend is refused.
  EXPECT_FALSE(ub.apply_signatures(rng, msg, std::span(&wrong, 1)).has_value());
  const auto signed_bundle = ub.apply_signatures(rng, msg, std::span(&ask, 1));
  ASSERT_TRUE(signed_bundle.has_value()) << signed_bundle.error().message;
  EXPECT_TRUE(verify_bundle(*signed_bundle, msg).has_value());
}

TEST(Builder, TheGeneratorDecidesEveryRandomChoice) {
  const Plan plan{{4}, {10, 20}};
  // The same seed must give equal bundles and a different seed a different one.
  const auto a = build_and_sign(plan, 7), b = build_and_sign(plan, 7), c = build_and_sign(plan, 8);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
}

}  // namespace
}  // namespace zuv::orchard

#include "orchard/proof.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/sanitizers.hpp"
#include "orchard/action.hpp"
#include "orchard/chacha12.hpp"
#include "orchard/circuit_action.hpp"
#include "orchard/tests/action_support.hpp"
#include "orchard/tests/batch_faults.hpp"
#include "zk/proof_layout.hpp"

namespace zuv::orchard {

using pasta::Fp;

namespace {

using testing::ActionShape;
using testing::Statement;
using testing::statement;

std::vector<std::uint8_t> prove(const Statement& st, Rng& rng) {
  auto proof = create_proof(proving_key(), st.instances, st.witnesses, rng);
  EXPECT_TRUE(proof.has_value()) << proof.error().message;
  return proof.value_or(std::vector<std::uint8_t>{});
}

const Bytes32 kSeed = {7, 1, 2};

struct Proven {
  Statement st;
  std::vector<std::uint8_t> proof;
};

// An honest statement of n actions and its proof, made on first use and
// shared by the tests below (proving is what they cost).
const Proven& proven(std::size_t n) {
  static std::map<std::size_t, Proven> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    ChaCha12Rng rng(Bytes32{7, 1, 2, static_cast<std::uint8_t>(n)});
    Proven p{statement(n, rng), {}};
    p.proof = prove(p.st, rng);
    it = cache.emplace(n, std::move(p)).first;
  }
  return it->second;
}

// The proof's length from the circuit's shape, element by element: per
// action its advice, lookup (A', S', Z) and permutation commitments and the
// evaluations opened for them; per proof the random and quotient
// commitments, the opening's F, S, L and R, and the evaluations of the
// fixed and permutation columns, r(x), one per point set, and c and f.
std::size_t formula_bytes(const zk::VerifyingKey& vk, std::size_t n) {
  const auto& cs = vk.cs;
  std::size_t advice_queries = 0, fixed_queries = 0;
  for (const auto& q : cs.queries()) {
    advice_queries += q.column.kind == zk::ColumnKind::advice;
    fixed_queries += q.column.kind == zk::ColumnKind::fixed;
  }
  const std::size_t lookups = cs.lookups().size(), chunks = cs.permutation_chunks();
  const std::size_t per_action = cs.num_advice() + 3 * lookups + chunks + advice_queries + 5 * lookups + (3 * chunks - 1);
  const std::size_t point_sets = 4;  // {x}, {x, wx}, {x, w^-1 x}, {x, wx, w^u x}
  const std::size_t per_proof = 1 + (cs.degree() - 1) + 1 + 1 + 2 * vk.k + 1 + fixed_queries + cs.equality().size() +
                                point_sets + 2;
  return 32 * (per_proof + n * per_action);
}

// Every action count: the fixed length, the proof's own bytes as the formula
// says, only zeros after them, and a nonzero padding byte refused. Under the
// sanitizers only n = 1 and 2 (proving there costs seconds per action).
TEST(Proof, HasTheFixedLengthAndVerifiesForEveryActionCount) {
  ChaCha12Rng rng(kSeed);
  const auto& vk = circuit::action_proving_key().vk;
  for (std::size_t n = 1; n <= (kSanitizerBuild ? 2u : 8u); ++n) {
    const auto& [st, a] = proven(n);
    const std::size_t unpadded = zk::proof_length(vk, n);
    std::printf("n = %zu: %zu bytes of proof, %zu with the padding (%zu spare)\n", n, unpadded, a.size(),
                a.size() - unpadded);
    EXPECT_EQ(a.size(), 2720 + 2272 * n);
    EXPECT_EQ(unpadded, formula_bytes(vk, n));
    EXPECT_EQ(unpadded, 2752 + 2048 * n) << "a changed proof length is a deliberate act";
    EXPECT_EQ(zk::proof_layout(vk, n).sets.size(), 4u);
    for (std::size_t i = unpadded; i < a.size(); ++i) ASSERT_EQ(a[i], 0) << "byte " << i << " of " << n;
    EXPECT_TRUE(verify_proof(verifying_key(), st.instances, a).has_value()) << n;
    for (std::size_t at : {unpadded, a.size() - 1}) {
      auto padded = a;
      padded[at] = 1;
      const auto r = verify_proof(verifying_key(), st.instances, padded);
      ASSERT_FALSE(r.has_value()) << at;
      EXPECT_EQ(r.error().message, "invalid Halo2 proof: nonzero padding");
    }
    if (n == 1) {
      const auto b = prove(st, rng);
      EXPECT_TRUE(verify_proof(verifying_key(), st.instances, b).has_value());
      EXPECT_NE(a, b) << "two proofs of one statement must be blinded differently";
    }
  }
}

TEST(Proof, AnyChangedPublicInputIsRefused) {
  const auto& [st, proof] = proven(3);
  const std::vector<std::pair<const char*, std::function<void(ActionInstance&)>>> edits = {
      {"anchor", [](ActionInstance& a) { a.anchor[31] ^= 0x20; }},
      {"cv_net", [](ActionInstance& a) { a.cv_net[0] ^= 1; }},
      {"nf", [](ActionInstance& a) { a.nf[17] ^= 0x80; }},
      {"rk", [](ActionInstance& a) { a.rk[5] ^= 2; }},
      {"cmx", [](ActionInstance& a) { a.cmx[30] ^= 4; }},
      {"enable_spend", [](ActionInstance& a) { a.enable_spend = !a.enable_spend; }},
      {"enable_output", [](ActionInstance& a) { a.enable_output = !a.enable_output; }},
  };
  for (std::size_t action = 0; action < st.instances.size(); ++action) {
    for (const auto& [name, edit] : edits) {
      auto changed = st.instances;
      edit(changed[action]);
      const auto r = verify_proof(verifying_key(), changed, proof);
      ASSERT_FALSE(r.has_value()) << name << " of action " << action;
      EXPECT_EQ(r.error().message, "invalid Halo2 proof: proof does not match the public inputs");
    }
  }
  auto swapped = st.instances;
  std::swap(swapped[0], swapped[2]);
  EXPECT_FALSE(verify_proof(verifying_key(), swapped, proof).has_value()) << "action order is bound";
}

// v + p as 32 bytes (v below 2^256 - p), keeping the top bit when `sign_bit`
// says the top bit is a point's sign and not part of x.
Bytes32 plus_modulus(Bytes32 b, bool sign_bit) {
  const std::uint8_t sign = sign_bit ? b[31] & 0x80 : 0;
  if (sign_bit) b[31] &= 0x7f;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned s = b[i] + static_cast<unsigned>((Fp::modulus[i / 8] >> (8 * (i % 8))) & 0xff) + carry;
    b[i] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  EXPECT_EQ(carry, 0u);
  if (sign_bit) {
    EXPECT_EQ(b[31] & 0x80, 0) << "x + p does not fit beside the sign bit";
    b[31] |= sign;
  }
  return b;
}
Bytes32 modulus_minus(std::uint64_t k) { return (-Fp::from_u64(k)).to_bytes(); }

// A public input written as its value plus p (a point: its x plus p under the
// same sign bit) stands for the very value the proof was made for, so it
// would verify if it were read modulo p: one proof, a second encoding of its
// transaction. verify_proof refuses it, as consensus (Action::form) does,
// for every public input; the batch names that statement with the same
// error. At the bound itself the decoder takes p - 1 and refuses p.
TEST(Proof, PublicInputsSpelledAtOrAboveTheModulusAreRefusedAsConsensusRefusesThem) {
  const auto& [st, proof] = proven(3);
  const char* kMismatch = "invalid Halo2 proof: proof does not match the public inputs";
  const char* kCrypto = "invalid cryptographic encoding";
  const char* kRk = "Malformed verification key encoding.";
  // The action whose cv_net and rk have an x below 2^255 - p, so x + p fits.
  std::size_t at = st.instances.size();
  for (std::size_t i = 0; i < st.instances.size() && at == st.instances.size(); ++i) {
    const auto small_x = [](Bytes32 b) {
      b[31] &= 0x7f;
      return b[31] < 0x3f;
    };
    if (small_x(st.instances[i].cv_net) && small_x(st.instances[i].rk)) at = i;
  }
  ASSERT_LT(at, st.instances.size()) << "no action of the fixture has both x small enough";
  struct Spelled {
    const char* input;
    Bytes32 ActionInstance::*field;
    bool point;
    const char* cause;      // under verify_proof's message
    const char* consensus;  // Action::form's message, or null where another layer reads it
  };
  const Spelled inputs[] = {
      {"anchor", &ActionInstance::anchor, false, "anchor is not a field element", nullptr},
      {"cv_net", &ActionInstance::cv_net, true, "cv_net is not a point", kCrypto},
      {"nf", &ActionInstance::nf, false, "nullifier is not a field element", kCrypto},
      {"rk", &ActionInstance::rk, true, "rk is not a point", kRk},
      {"cmx", &ActionInstance::cmx, false, "cmx is not a field element", kCrypto},
  };
  for (const Spelled& s : inputs) {
    SCOPED_TRACE(s.input);
    auto changed = st.instances;
    const Bytes32 honest = changed[at].*s.field;
    Bytes32& spelled = changed[at].*s.field;
    spelled = plus_modulus(honest, s.point);
    // The same value: read modulo p it is the honest one.
    Bytes32 x = spelled, honest_x = honest;
    if (s.point) {
      x[31] &= 0x7f;
      honest_x[31] &= 0x7f;
    }
    ASSERT_EQ(Fp::from_bytes_reduced(x).to_bytes(), honest_x);

    const auto r = verify_proof(verifying_key(), changed, proof);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, kMismatch);
    EXPECT_EQ(r.error().causes, std::vector<std::string>{s.cause});

    const std::vector<ProofStatement> batch = {{st.instances, proof}, {changed, proof}};
    const auto b = verify_proofs(verifying_key(), batch);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().index, 1u);
    EXPECT_EQ(b.error().error, r.error());

    if (s.consensus) {
      const ActionInstance& a = changed[at];
      const auto formed = Action::form(a.nf, a.rk, a.cmx, a.rk, EncCiphertext{}, OutCiphertext{}, a.cv_net);
      ASSERT_FALSE(formed.has_value());
      EXPECT_EQ(formed.error().message, s.consensus);
    }
  }
  // The bound itself: p - 1 is a field element and, as an x, a point's
  // (y^2 = -1 + 5 = 4); p is neither, though read modulo p it is 0 (for a
  // point with the sign bit clear, the identity's encoding).
  for (const Spelled& s : inputs) {
    SCOPED_TRACE(s.input);
    ActionInstance in = st.instances[at];
    in.*s.field = modulus_minus(1);
    const auto inside = circuit::decode_public(in);
    ASSERT_TRUE(inside.has_value()) << inside.error().message;
    in.*s.field = plus_modulus(Fp::zero().to_bytes(), false);
    const auto outside = circuit::decode_public(in);
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().message, s.cause);
  }
}

TEST(Proof, AnyChangedProofByteOrLengthIsRefused) {
  const auto& [st, proof] = proven(2);
  // Every byte of the first and last blocks, and a spread of the rest (a
  // thinner spread under the sanitizers, where each verification costs more).
  std::vector<std::size_t> positions;
  const std::size_t spread = kSanitizerBuild ? 97 : 29;
  for (std::size_t i = 0; i < proof.size(); ++i)
    if (i < 128 || i + 64 >= proof.size() || i % spread == 0) positions.push_back(i);
  // Past the proof's elements come zeros, and a changed zero is refused as such.
  const std::size_t elements = zk::proof_length(circuit::action_proving_key().vk, st.instances.size());
  for (std::size_t i : positions) {
    auto changed = proof;
    changed[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    const auto r = verify_proof(verifying_key(), st.instances, changed);
    ASSERT_FALSE(r.has_value()) << "byte " << i;
    EXPECT_EQ(r.error().message, i < elements ? "invalid Halo2 proof: proof does not match the public inputs"
                                              : "invalid Halo2 proof: nonzero padding")
        << "byte " << i;
  }
  for (long delta : {-1L, 1L, 2272L}) {
    auto resized = proof;
    resized.resize(proof.size() + delta);
    const auto r = verify_proof(verifying_key(), st.instances, resized);
    ASSERT_FALSE(r.has_value()) << delta;
    EXPECT_EQ(r.error().message, "invalid Halo2 proof: proof length does not match the action count");
  }
  // A proof for fewer actions is refused for a longer list even with its prefix intact.
  auto more = st.instances;
  more.push_back(st.instances[0]);
  EXPECT_FALSE(verify_proof(verifying_key(), more, proof).has_value());
}

// The prover only proves statements that hold: every witness or public input
// that breaks one relation of the action is refused at creation.
TEST(Proof, CreationRefusesWitnessesThatDoNotSatisfyTheStatement) {
  ChaCha12Rng rng(kSeed);
  const auto st = statement(2, rng);
  const Bytes32 other_point = st.instances[1].rk;  // a valid point, wrong for action 0 in every role below
  const Bytes32 other_base = Fp::from_u64(1234).to_bytes();
  const std::string prefix = "witness does not satisfy the action statement: ";
  const std::vector<std::tuple<const char*, std::function<void(ActionInstance&, ActionWitness&)>, const char*>> cases = {
      {"value of the spent note", [](auto&, ActionWitness& w) { w.v_old += 1; }, "spent note commitment"},
      {"rho of the spent note", [&](auto&, ActionWitness& w) { w.rho_old = other_base; }, "spent note commitment"},
      {"path sibling", [&](auto&, ActionWitness& w) { w.path[7] = other_base; }, "Merkle path"},
      {"position", [](auto&, ActionWitness& w) { w.position = 1; }, "Merkle path"},
      {"anchor", [&](ActionInstance& in, auto&) { in.anchor = other_base; }, "Merkle path"},
      {"nullifier key", [&](auto&, ActionWitness& w) { w.nk = other_base; }, "spent note address"},
      {"ivk randomness", [&](auto&, ActionWitness& w) { w.rivk = other_base; }, "spent note address"},
      {"nullifier", [&](ActionInstance& in, auto&) { in.nf = other_base; }, "nullifier"},
      {"randomiser", [&](auto&, ActionWitness& w) { w.alpha = other_base; }, "randomised key"},
      {"rk", [&](ActionInstance& in, auto&) { in.rk = other_point; }, "randomised key"},
      {"new note value", [](auto&, ActionWitness& w) { w.v_new += 1; }, "new note commitment"},
      {"new note psi", [&](auto&, ActionWitness& w) { w.psi_new = other_base; }, "new note commitment"},
      {"cmx", [&](ActionInstance& in, auto&) { in.cmx = other_base; }, "new note commitment"},
      {"value trapdoor", [&](auto&, ActionWitness& w) { w.rcv = other_base; }, "value commitment"},
      {"cv_net", [&](ActionInstance& in, auto&) { in.cv_net = other_point; }, "value commitment"},
      {"spends disabled", [](ActionInstance& in, auto&) { in.enable_spend = false; }, "spends are disabled"},
      {"outputs disabled", [](ActionInstance& in, auto&) { in.enable_output = false; }, "outputs are disabled"},
      {"ak not a point", [](auto&, ActionWitness& w) { w.ak.fill(0xff); }, "malformed witness"},
  };
  for (const auto& [name, edit, want] : cases) {
    auto changed = st;
    edit(changed.instances[0], changed.witnesses[0]);
    const auto r = create_proof(proving_key(), changed.instances, changed.witnesses, rng);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message, prefix + want) << name;
  }
  // A spent note of value 0 (a dummy) needs no valid path, and disabled
  // spends and outputs accept actions of value 0.
  const ActionShape dummy{.v_old = 0, .v_new = 0};
  auto zero = statement(std::span(&dummy, 1), rng);
  zero.witnesses[0].path[3] = other_base;
  zero.instances[0].enable_spend = zero.instances[0].enable_output = false;
  EXPECT_TRUE(create_proof(proving_key(), zero.instances, zero.witnesses, rng).has_value());
  EXPECT_FALSE(create_proof(proving_key(), st.instances, std::span(st.witnesses).first(1), rng).has_value());
}

// Statements of 1, 2, 3 and 2 actions with their proofs, owned so a case can spoil one.
struct Batch {
  std::vector<std::vector<ActionInstance>> instances;
  std::vector<std::vector<std::uint8_t>> proofs;

  static Batch honest() {
    Batch b;
    for (std::size_t n : {1u, 2u, 3u, 2u}) {
      b.instances.push_back(proven(n).st.instances);
      b.proofs.push_back(proven(n).proof);
    }
    return b;
  }
  std::vector<ProofStatement> statements() const {
    std::vector<ProofStatement> out;
    for (std::size_t i = 0; i < proofs.size(); ++i) out.push_back({instances[i], proofs[i]});
    return out;
  }
  // What a loop of verify_proof in order answers.
  std::optional<ProofFailure> sequential() const {
    for (std::size_t i = 0; i < proofs.size(); ++i)
      if (auto r = verify_proof(verifying_key(), instances[i], proofs[i]); !r) return ProofFailure{i, r.error()};
    return std::nullopt;
  }
};

TEST(Proof, BatchAcceptsHonestProofs) {
  const Batch b = Batch::honest();
  ASSERT_FALSE(b.sequential().has_value());
  EXPECT_TRUE(verify_proofs(verifying_key(), b.statements()).has_value());
  EXPECT_TRUE(verify_proofs(verifying_key(), {}).has_value());
}

// Each fault first, in the middle and last: the batch names the statement
// the sequential loop names, with the same message and causes.
TEST(Proof, BatchNamesTheFirstRefusedProofWithTheSequentialError) {
  const std::vector<std::pair<const char*, std::function<void(Batch&, std::size_t)>>> faults = {
      {"length", [](Batch& b, std::size_t i) { b.proofs[i].pop_back(); }},
      {"padding", [](Batch& b, std::size_t i) { b.proofs[i].back() = 1; }},
      {"no actions", [](Batch& b, std::size_t i) { b.instances[i].clear(); }},
      {"a public input that is no point", [](Batch& b, std::size_t i) { b.instances[i][0].rk.fill(0xff); }},
      {"proof valid alone, actions in the wrong order",
       [](Batch& b, std::size_t i) { std::swap(b.instances[i].front(), b.instances[i].back()); }},
      {"the opening's last scalar moved",
       [](Batch& b, std::size_t i) { testing::move_last_scalar(b.proofs[i], b.instances[i].size(), Fp::one()); }},
  };
  // Position 0 holds a one-action statement, where swapping changes nothing.
  for (const auto& [what, apply] : faults)
    for (std::size_t at : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(what) + " at " + std::to_string(at));
      Batch b = Batch::honest();
      apply(b, at);
      const auto expected = b.sequential();
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(expected->index, at);
      const auto got = verify_proofs(verifying_key(), b.statements());
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().index, at);
      EXPECT_EQ(got.error().error, expected->error);
      // A later statement refused before the proof system (too short) changes nothing.
      if (at < 3) {
        b.proofs[3].pop_back();
        const auto again = verify_proofs(verifying_key(), b.statements());
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().index, at);
        EXPECT_EQ(again.error().error, expected->error);
      }
    }
  // The first statement, of one action, spoilt in its proof.
  Batch b = Batch::honest();
  faults.back().second(b, 0);
  faults[0].second(b, 2);
  const auto got = verify_proofs(verifying_key(), b.statements());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().index, 0u);
  EXPECT_EQ(got.error().error, b.sequential()->error);
}

// Two proofs each refused alone, whose final checks miss by amounts that
// cancel under weights a prover could foresee: proof i's last scalar moved
// by 7 w_j, proof j's by -7 w_i. Under those weights the batch is fooled;
// verify_proofs, whose weights no caller chooses, names proof i with its
// own error, as one-by-one checks do.
TEST(Proof, BatchRefusesFaultsThatCancelUnderForeseenWeights) {
  const struct {
    const char* what;
    Fp (*weight)(std::size_t position);
  } foreseen[] = {
      {"every weight one", [](std::size_t) { return Fp::one(); }},
      {"weights counting from one", [](std::size_t at) { return Fp::from_u64(at + 1); }},
  };
  for (const auto& f : foreseen)
    for (const auto& [i, j] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, 3}}) {
      SCOPED_TRACE(std::string(f.what) + ", statements " + std::to_string(i) + " and " + std::to_string(j));
      Batch b = Batch::honest();
      const Fp seven = Fp::from_u64(7);
      testing::move_last_scalar(b.proofs[i], b.instances[i].size(), seven * f.weight(j));
      testing::move_last_scalar(b.proofs[j], b.instances[j].size(), -(seven * f.weight(i)));
      const auto expected = b.sequential();
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(expected->index, i);

      std::size_t at = 0;
      EXPECT_TRUE(testing::verify_proofs_with_weights(b.statements(), [&] { return f.weight(at++); }).has_value());

      const auto got = verify_proofs(verifying_key(), b.statements());
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().index, i);
      EXPECT_EQ(got.error().error, expected->error);
    }
}

}  // namespace
}  // namespace zuv::orchard

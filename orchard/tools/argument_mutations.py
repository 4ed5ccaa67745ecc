"""Mutations of the proof's argument and transcript in zk/, for the sweep.

MUTATIONS is a list of (name, file, text, replacement) tuples: `text` occurs
exactly once in `file`. Tuples that share a name are one mutation and are
applied together, in order: a transcript step moved on the prover's side and
the verifier's alike (moved on one side only, no proof verifies, which every
completeness test sees). An equation of the permutation or lookup argument is
written once for the prover and the verifier (zk/permutation.hpp,
zk/lookup.hpp), so one tuple changes both sides.

None of these changes the circuit or its key; a transcript change changes the
proofs' bytes, so the pinned proof hash goes red and is left out.

The sweep in copy_mutations.py beside this file runs them (`--kind
argument`), each in a scratch tree, and gives HARMLESS's reason for a
survivor.
"""

PERM = "zk/permutation.hpp"
LOOK = "zk/lookup.hpp"
PROVER = "zk/prover.cpp"
VERIFIER = "zk/verifier.cpp"
OPEN = "zk/multiopen.cpp"
IPA = "zk/ipa.cpp"
TRANSCRIPT = "zk/transcript.cpp"

MUTATIONS = [
    # The permutation argument's equations.
    ("permutation without l_0 (1 - Z_0)", PERM, "  fold(s.l0 * (Fp::one() - p.z(0)));\n", ""),
    ("permutation without l_last (Z^2 - Z)", PERM, "  fold(s.l_last * (zl.square() - zl));\n", ""),
    ("permutation without the chaining of its chunks", PERM,
     "for (std::size_t a = 1; a < chunks; ++a) fold(s.l0 * (p.z(a) - p.z_carry(a - 1)));", ""),
    ("permutation product without sigma", PERM, "left *= v + p.sigma_term(i);", "left *= v + p.id_term(i);"),
    ("permutation product without each chunk's last column", PERM,
     "i < std::min(columns, (a + 1) * chunk); ++i) {", "i + 1 < std::min(columns, (a + 1) * chunk); ++i) {"),
    ("permutation product step on the blinding rows too", PERM, "fold(s.l_active * (left - right));",
     "fold(left - right);"),
    # The lookup argument's equations.
    ("lookup without l_0 (1 - Z)", LOOK, "  fold(s.l0 * (Fp::one() - p.z));\n", ""),
    ("lookup without l_last (Z^2 - Z)", LOOK, "  fold(s.l_last * (p.z.square() - p.z));\n", ""),
    ("lookup without l_0 (A' - S')", LOOK, "  fold(s.l0 * (p.a_perm - p.s_perm));\n", ""),
    ("lookup without (A' - S')(A' - A'_prev)", LOOK,
     "  fold(s.l_active * (p.a_perm - p.s_perm) * (p.a_perm - p.a_perm_prev));\n", ""),
    ("lookup runs checked against S' only", LOOK, "(p.a_perm - p.s_perm) * (p.a_perm - p.a_perm_prev)",
     "(p.a_perm - p.s_perm)"),
    # What the transcript absorbs.
    ("public inputs not absorbed", PROVER, "for (const auto& v : col) ctx.tw.common_scalar(v);",
     "for (const auto& v : col) (void)v;"),
    ("public inputs not absorbed", VERIFIER, "for (const auto& v : col) tr.common_scalar(v);",
     "for (const auto& v : col) (void)v;"),
    ("the key's digest not absorbed", PROVER, "  ctx.tw.common_scalar(ctx.pk.vk.digest_scalar());\n", ""),
    ("the key's digest not absorbed", VERIFIER, "  tr.common_scalar(vk.digest_scalar());\n", ""),
    ("the number of instances not absorbed", PROVER, "  ctx.tw.common_scalar(Fp::from_u64(asgs.size()));\n", ""),
    ("the number of instances not absorbed", VERIFIER, "  tr.common_scalar(Fp::from_u64(public_inputs.size()));\n",
     ""),
    ("the number of public inputs not absorbed", PROVER, "      ctx.tw.common_scalar(Fp::from_u64(col.size()));\n",
     ""),
    ("the number of public inputs not absorbed", VERIFIER, "      tr.common_scalar(Fp::from_u64(col.size()));\n", ""),
    ("no scalar absorbed (evaluations, inputs)", TRANSCRIPT, "  absorb(kTagScalar, b);\n", "  (void)b;\n"),
    ("no point absorbed (commitments)", TRANSCRIPT, "  absorb(kTagPoint, compressed);\n", ""),
    ("a challenge absorbs no tag (two drawn in a row are equal)", TRANSCRIPT, "  absorb(kTagChallenge, {});\n", ""),
    # Challenges drawn before what they must depend on.
    ("theta before the advice commitments", PROVER,
     "  std::vector<vanishing::InstanceWitness> insts = absorb_instances(ctx, asgs);\n",
     "  std::vector<vanishing::InstanceWitness> insts = absorb_instances(ctx, asgs);\n"
     "  ch.theta = tw.squeeze_challenge();\n"),
    ("theta before the advice commitments", PROVER,
     "      insts[m].rows.advice.push_back(ctx.commit_values(std::move(v)));\n    }\n"
     "  ch.theta = tw.squeeze_challenge();\n",
     "      insts[m].rows.advice.push_back(ctx.commit_values(std::move(v)));\n    }\n"),
    ("theta before the advice commitments", VERIFIER,
     "  if (auto r = read_points(S::advice); !r) return fail(r.error());\n  ch.theta = tr.squeeze_challenge();\n",
     "  ch.theta = tr.squeeze_challenge();\n  if (auto r = read_points(S::advice); !r) return fail(r.error());\n"),
    ("beta, gamma before A' and S'", PROVER, "  ch.theta = tw.squeeze_challenge();\n",
     "  ch.theta = tw.squeeze_challenge();\n  ch.beta = tw.squeeze_challenge();\n  ch.gamma = tw.squeeze_challenge();\n"),
    ("beta, gamma before A' and S'", PROVER,
     "  }\n  ch.beta = tw.squeeze_challenge();\n  ch.gamma = tw.squeeze_challenge();\n", "  }\n"),
    ("beta, gamma before A' and S'", VERIFIER,
     "  if (auto r = read_points(S::lookup_permuted); !r) return fail(r.error());\n"
     "  ch.beta = tr.squeeze_challenge();\n  ch.gamma = tr.squeeze_challenge();\n",
     "  ch.beta = tr.squeeze_challenge();\n  ch.gamma = tr.squeeze_challenge();\n"
     "  if (auto r = read_points(S::lookup_permuted); !r) return fail(r.error());\n"),
    ("y before the random polynomial", PROVER,
     "  const Poly random = vanishing::commit_random(ctx);\n  ch.y = tw.squeeze_challenge();\n",
     "  ch.y = tw.squeeze_challenge();\n  const Poly random = vanishing::commit_random(ctx);\n"),
    ("y before the random polynomial", VERIFIER,
     "  if (auto r = read_points(S::random); !r) return fail(r.error());\n  ch.y = tr.squeeze_challenge();\n",
     "  ch.y = tr.squeeze_challenge();\n  if (auto r = read_points(S::random); !r) return fail(r.error());\n"),
    ("x before the quotient's pieces", PROVER,
     "  const std::vector<Poly> pieces = vanishing::commit_pieces(ctx, *h);\n  ch.x = tw.squeeze_challenge();\n",
     "  ch.x = tw.squeeze_challenge();\n  const std::vector<Poly> pieces = vanishing::commit_pieces(ctx, *h);\n"),
    ("x before the quotient's pieces", VERIFIER,
     "  if (auto r = read_points(S::quotient); !r) return fail(r.error());\n  ch.x = tr.squeeze_challenge();\n",
     "  ch.x = tr.squeeze_challenge();\n  if (auto r = read_points(S::quotient); !r) return fail(r.error());\n"),
    ("x3 before F", OPEN,
     "  ctx.tw.write_point(ipa_commit(ctx.params, f, f_blind));\n  const Fp x3 = ctx.tw.squeeze_challenge();\n",
     "  const Fp x3 = ctx.tw.squeeze_challenge();\n  ctx.tw.write_point(ipa_commit(ctx.params, f, f_blind));\n"),
    ("x3 before F", OPEN,
     "  auto f_c = tr.read_point();\n  if (!f_c) return fail(f_c.error().context(\"proof refused\"));\n"
     "  const Fp x3 = tr.squeeze_challenge();\n",
     "  const Fp x3 = tr.squeeze_challenge();\n  auto f_c = tr.read_point();\n"
     "  if (!f_c) return fail(f_c.error().context(\"proof refused\"));\n"),
    ("x4 before the point sets' values", OPEN,
     "  for (std::size_t s = 0; s < nsets; ++s) ctx.tw.write_scalar(evaluate_at(q[s], x3));\n"
     "  const Fp x4 = ctx.tw.squeeze_challenge();\n",
     "  const Fp x4 = ctx.tw.squeeze_challenge();\n"
     "  for (std::size_t s = 0; s < nsets; ++s) ctx.tw.write_scalar(evaluate_at(q[s], x3));\n"),
    ("x4 before the point sets' values", OPEN,
     "  std::vector<Fp> us;\n",
     "  const Fp x4 = tr.squeeze_challenge();\n  std::vector<Fp> us;\n"),
    ("x4 before the point sets' values", OPEN,
     "    us.push_back(*v);\n  }\n  const Fp x4 = tr.squeeze_challenge();\n",
     "    us.push_back(*v);\n  }\n"),
    ("xi, z before S", IPA,
     "  transcript.write_point(s_commitment);\n\n"
     "  const Fp xi = transcript.squeeze_challenge();\n  const Fp z = transcript.squeeze_challenge();\n",
     "  const Fp xi = transcript.squeeze_challenge();\n  const Fp z = transcript.squeeze_challenge();\n"
     "  transcript.write_point(s_commitment);\n\n"),
    ("xi, z before S", IPA,
     "  auto s_commitment = transcript.read_point();\n"
     "  if (!s_commitment) return fail(s_commitment.error().context(\"opening proof: S\"));\n"
     "  const Fp xi = transcript.squeeze_challenge();\n  const Fp z = transcript.squeeze_challenge();\n",
     "  const Fp xi = transcript.squeeze_challenge();\n  const Fp z = transcript.squeeze_challenge();\n"
     "  auto s_commitment = transcript.read_point();\n"
     "  if (!s_commitment) return fail(s_commitment.error().context(\"opening proof: S\"));\n"),
    ("u_j before R_j", IPA,
     "    transcript.write_point(r);\n\n    const Fp u = transcript.squeeze_challenge();\n",
     "    const Fp u = transcript.squeeze_challenge();\n    transcript.write_point(r);\n\n"),
    ("u_j before R_j", IPA,
     "    auto r = transcript.read_point();\n    if (!r) return fail(r.error().context(\"opening proof: R\"));\n"
     "    const Fp u = transcript.squeeze_challenge();\n",
     "    const Fp u = transcript.squeeze_challenge();\n    auto r = transcript.read_point();\n"
     "    if (!r) return fail(r.error().context(\"opening proof: R\"));\n"),
    # Refusals of challenges no prover can steer: x on a row of the domain
    # (t(x) = 0) and x3 on an opening point each come with probability about
    # n / p < 2^-230, and a prover cannot aim at them without breaking the
    # hash. Expected to survive; listed so that the sweep says so.
    ("x on a row of the domain not refused", VERIFIER,
     "  if (vk.domain->refused_challenge(ch.x)) return refuse(\"the challenge x is zero or a row of the domain\");\n",
     ""),
    ("x3 on an opening point not refused", OPEN,
     "      if (set_points[s].back() == x3) return refuse(\"the challenge x3 is an opening point\");\n", ""),
]

# Properties no equation names, each guarded by a test of its own: what
# fills a lookup table's rows after its entries (ActionCircuit.TheKeysTables...,
# Assignment.TableRowsAfterTheEntriesRepeatRowZero), that the opening's z is a
# fresh challenge (Ipa.ZIsDrawnFromTheTranscript..., Ipa.AMultipleOfU...), that
# every blinding row is random (Blinding.*), the batch weights' width and
# independence (BatchVerify.WeightsHaveAllTheir128Bits,
# BatchVerify.RandomWeightsKeepOppositeFaultsFromCancelling). Every proof
# still verifies under each of these changes. The first changes the action
# circuit's table, so the sweep regenerates the key as for a circuit change;
# the second changes every key with a short table, which the sweep does not
# regenerate (the built-in key then no longer matches keygen's).
# The batch weights as consensus draws them: secret (no caller picks them,
# BatchVerify.RandomWeightsKeepOppositeFaultsFromCancelling,
# Proof.BatchRefusesFaultsThatCancelUnderForeseenWeights), of full width
# (BatchVerify.WeightsHaveAllTheir128Bits) and never drawn again
# (BatchVerify.TheSecureWeightsAreNotReproducible). Every proof still
# verifies under each change.
ORCHARD_PROOF = "orchard/proof.cpp"
_DRAW = "  for (auto& w : weights) w = detail::secure_batch_weight();\n"
_FILL = "  void fill(std::span<std::uint8_t> out) override { randombytes_buf(out.data(), out.size()); }\n"
_ORCHARD_BATCH = "  if (auto ok = zk::verify_proofs(zk::Params::get(), vk.key, batch); !ok)\n"


def _orchard_weights(name, weight):
    """orchard's batch through the test-only library's overload, with `weight` (a C++ callable)."""
    return [(name, ORCHARD_PROOF, '#include "zk/verifier.hpp"\n',
             '#include "zk/testing.hpp"\n#include "zk/verifier.hpp"\n'),
            (name, ORCHARD_PROOF, _ORCHARD_BATCH,
             "  if (auto ok = zk::testing::verify_proofs_with_weights(zk::Params::get(), vk.key, batch, %s); !ok)\n"
             % weight)]


WEIGHTS = _orchard_weights("orchard's batch with every weight one, through an overload",
                           "[] { return Fp::one(); }") + \
    _orchard_weights("orchard's batch with weights counting from one, through an overload",
                     "[i = std::uint64_t{0}]() mutable { return Fp::from_u64(++i); }") + [
    ("one batch weight for every proof", VERIFIER, _DRAW,
     "  const Fp one_weight = detail::secure_batch_weight();\n  for (auto& w : weights) w = one_weight;\n"),
    ("the last proof's batch weight the first's", VERIFIER, _DRAW,
     _DRAW + "  if (n > 1) weights.back() = weights.front();\n"),
    ("batch weights counting from one", VERIFIER, _DRAW,
     "  for (std::size_t i = 0; i < n; ++i) weights[i] = Fp::from_u64(i + 1);\n"),
    ("the weight source seeded alike for every draw", VERIFIER, _FILL,
     "  void fill(std::span<std::uint8_t> out) override {\n"
     "    const unsigned char seed[randombytes_SEEDBYTES] = {7};\n"
     "    randombytes_buf_deterministic(out.data(), out.size(), seed);\n  }\n"),
    ("the weight source a stream seeded once per process", VERIFIER, _FILL,
     "  void fill(std::span<std::uint8_t> out) override {\n"
     "    static unsigned char seed[randombytes_SEEDBYTES] = {7};\n"
     "    randombytes_buf_deterministic(out.data(), out.size(), seed);\n"
     "    for (auto& b : seed) if (++b != 0) break;\n  }\n"),
    ("the weight source seeded once from the clock", VERIFIER, "#include <sodium.h>\n",
     "#include <sodium.h>\n\n#include <cstring>\n#include <ctime>\n"),
    ("the weight source seeded once from the clock", VERIFIER, _FILL,
     "  void fill(std::span<std::uint8_t> out) override {\n"
     "    static unsigned char seed[randombytes_SEEDBYTES] = {};\n"
     "    static const bool seeded = [] { const auto t = std::time(nullptr); "
     "std::memcpy(seed, &t, sizeof t); return true; }();\n"
     "    (void)seeded;\n    randombytes_buf_deterministic(out.data(), out.size(), seed);\n"
     "    for (auto& b : seed) if (++b != 0) break;\n  }\n"),
    ("batch weights of 64 bits", VERIFIER, "rng.fill(std::span(bytes).first(16));",
     "rng.fill(std::span(bytes).first(8));"),
    ("batch weights of 127 bits (the top bit never set)", VERIFIER, "rng.fill(std::span(bytes).first(16));",
     "rng.fill(std::span(bytes).first(16));\n    bytes[15] &= 0x7f;"),
]

SINSEMILLA = "orchard/circuit_sinsemilla.cpp"
ASSIGNMENT = "zk/assignment.cpp"
ARGUMENT = "zk/argument.cpp"
LOOKUP = "zk/lookup.cpp"
PERMUTATION = "zk/permutation.cpp"

MUTATIONS += [
    ("the Sinsemilla table's rows after its entries zero (admits (0, 0, 0))", SINSEMILLA,
     "    r.assign_fixed(y, j, s.y);\n  }\n}\n",
     "    r.assign_fixed(y, j, s.y);\n  }\n"
     "  for (std::size_t j = 1024; j < asg.usable_rows(); ++j) {\n"
     "    r.assign_fixed(index, j, Fp::zero());\n    r.assign_fixed(x, j, Fp::zero());\n"
     "    r.assign_fixed(y, j, Fp::zero());\n  }\n}\n"),
    ("a table's rows after its entries zero, not row 0 again", ASSIGNMENT,
     "      if (owner[r] < 0) v[r] = v[0];\n", "      if (owner[r] < 0) v[r] = Fp::zero();\n"),
    ("z the constant 1, not drawn", IPA,
     "  const Fp z = transcript.squeeze_challenge();\n  if (z.is_zero()) return false;\n",
     "  const Fp z = Fp::one();\n  if (z.is_zero()) return false;\n"),
    ("z the constant 1, not drawn", IPA,
     "  const Fp z = transcript.squeeze_challenge();\n  if (z.is_zero()) return fail(",
     "  const Fp z = Fp::one();\n  if (z.is_zero()) return fail("),
    ("z the opening point x (drawn earlier), z drawn but unused", IPA,
     "  const Fp z = transcript.squeeze_challenge();\n  if (z.is_zero()) return false;\n",
     "  const Fp z = transcript.squeeze_challenge() * Fp::zero() + x;\n  if (z.is_zero()) return false;\n"),
    ("z the opening point x (drawn earlier), z drawn but unused", IPA,
     "  const Fp z = transcript.squeeze_challenge();\n  if (z.is_zero()) return fail(",
     "  const Fp z = transcript.squeeze_challenge() * Fp::zero() + x;\n  if (z.is_zero()) return fail("),
    ("z = xi, z drawn but unused", IPA,
     "  const Fp z = transcript.squeeze_challenge();\n  if (z.is_zero()) return false;\n",
     "  const Fp z = transcript.squeeze_challenge() * Fp::zero() + xi;\n  if (z.is_zero()) return false;\n"),
    ("z = xi, z drawn but unused", IPA,
     "  const Fp z = transcript.squeeze_challenge();\n  if (z.is_zero()) return fail(",
     "  const Fp z = transcript.squeeze_challenge() * Fp::zero() + xi;\n  if (z.is_zero()) return fail("),
    ("blinding rows zero", ARGUMENT,
     "  for (std::size_t r = from; r < n; ++r) values[r] = random_scalar(rng);\n",
     "  for (std::size_t r = from; r < n; ++r) values[r] = Fp::zero();\n"),
    ("one blinding row fewer (the first left as it was)", ARGUMENT,
     "  for (std::size_t r = from; r < n; ++r) values[r] = random_scalar(rng);\n",
     "  for (std::size_t r = from + 1; r < n; ++r) values[r] = random_scalar(rng);\n"),
    ("one random value on every blinding row of a column", ARGUMENT,
     "  for (std::size_t r = from; r < n; ++r) values[r] = random_scalar(rng);\n",
     "  const Fp b = random_scalar(rng);\n  for (std::size_t r = from; r < n; ++r) values[r] = b;\n"),
    ("advice columns not blinded", PROVER, "      ctx.blind_rows(v, ctx.u);\n", ""),
    ("A' and S' not blinded", LOOKUP, "  ctx.blind_rows(av, u);\n  ctx.blind_rows(sv, u);\n", ""),
    ("lookup products not blinded", LOOKUP, "    ctx.blind_rows(z, u + 1);\n", ""),
    ("permutation products not blinded", PERMUTATION, "    ctx.blind_rows(z, u + 1);\n", ""),
    ("batch weights of 16 bits", VERIFIER, "rng.fill(std::span(bytes).first(16));",
     "rng.fill(std::span(bytes).first(2));"),
] + WEIGHTS

# ---- The transcript's width: every absorb narrowed to part of its encoding,
# every challenge narrowed to fewer bits. An absorb that drops high bytes lets
# a proof be replayed for inputs moved in those bytes; a narrow challenge lets
# a prover grind it. Guarded by the known answers (zk/tests/
# transcript_vectors_test.cpp) and the tamper tests (zk/tests/
# transcript_tamper_test.cpp), which also hand the verifier each challenge
# changed in its high bytes.


def _low(expr, nbytes):
    """expr (an Fp) with only its low `nbytes` bytes kept."""
    return ("[](const Fp& c) { auto b = c.to_bytes(); for (int i = %d; i < 32; ++i) b[i] = 0; "
            "return *Fp::from_bytes(b); }(%s)" % (nbytes, expr))


def _draw(name, side, anchor_before, lhs, source, anchor_after=""):
    """The challenge drawn at `lhs = source.squeeze_challenge();` kept to 64 bits, on one side."""
    text = anchor_before + "%s = %s.squeeze_challenge();\n" % (lhs, source) + anchor_after
    repl = anchor_before + "%s = %s;\n" % (lhs, _low(source + ".squeeze_challenge()", 8)) + anchor_after
    return ("challenge %s cut to 64 bits where it is drawn" % name, side, text, repl)


TRANSCRIPT_HPP = "zk/transcript.hpp"
NARROWING = [
    # The hash's own absorbs.
    ("a point absorbs only the low 16 bytes of its encoding", TRANSCRIPT, "  absorb(kTagPoint, compressed);\n",
     "  absorb(kTagPoint, std::span<const std::uint8_t>(compressed).first(16));\n"),
    ("a point absorbs only the low 31 bytes of its encoding (not the top byte)", TRANSCRIPT,
     "  absorb(kTagPoint, compressed);\n", "  absorb(kTagPoint, std::span<const std::uint8_t>(compressed).first(31));\n"),
    ("a point absorbs its x without the sign bit (P and -P alike)", TRANSCRIPT, "  absorb(kTagPoint, compressed);\n",
     "  auto x_only = compressed;\n  x_only[31] &= 0x7f;\n  absorb(kTagPoint, x_only);\n"),
    ("a scalar absorbs only its low 16 bytes", TRANSCRIPT, "  absorb(kTagScalar, b);\n",
     "  absorb(kTagScalar, std::span<const std::uint8_t>(b).first(16));\n"),
    ("a scalar absorbs only its low 31 bytes (not the top byte)", TRANSCRIPT, "  absorb(kTagScalar, b);\n",
     "  absorb(kTagScalar, std::span<const std::uint8_t>(b).first(31));\n"),
    ("a scalar absorbs only its high 16 bytes", TRANSCRIPT, "  absorb(kTagScalar, b);\n",
     "  absorb(kTagScalar, std::span<const std::uint8_t>(b).last(16));\n"),
    ("every element absorbs at most 16 bytes of its encoding", TRANSCRIPT,
     "crypto_generichash_blake2b_update(&state_, bytes.data(), bytes.size());",
     "crypto_generichash_blake2b_update(&state_, bytes.data(), std::min<std::size_t>(bytes.size(), 16));"),
    ("no element absorbs its tag (a point and a scalar of the same bytes alike)", TRANSCRIPT,
     "  crypto_generichash_blake2b_update(&state_, &tag, 1);\n", ""),
    # The writer's and the reader's absorbs of the proof's elements (both
    # sides alike, so that proofs still verify).
    ("the proof's points absorbed only in their low 16 bytes", TRANSCRIPT,
     "void TranscriptWriter::write_point(const VestaPoint& p) {\n  const auto b = p.to_bytes();\n"
     "  hash_.absorb_point(b);\n",
     "void TranscriptWriter::write_point(const VestaPoint& p) {\n  const auto b = p.to_bytes();\n"
     "  auto low = b;\n  for (int i = 16; i < 32; ++i) low[i] = 0;\n  hash_.absorb_point(low);\n"),
    ("the proof's points absorbed only in their low 16 bytes", TRANSCRIPT,
     "void TranscriptWriter::write_point(const VestaAffine& p) {\n  const auto b = p.to_bytes();\n"
     "  hash_.absorb_point(b);\n",
     "void TranscriptWriter::write_point(const VestaAffine& p) {\n  const auto b = p.to_bytes();\n"
     "  auto low = b;\n  for (int i = 16; i < 32; ++i) low[i] = 0;\n  hash_.absorb_point(low);\n"),
    ("the proof's points absorbed only in their low 16 bytes", TRANSCRIPT,
     "  std::memcpy(b.data(), bytes->data(), 32);\n", "  b = {};\n  std::memcpy(b.data(), bytes->data(), 16);\n"),
    ("the proof's scalars absorbed only in their low 16 bytes", TRANSCRIPT, "  hash_.absorb_scalar(s);\n",
     "  hash_.absorb_scalar(%s);\n" % _low("s", 16)),
    ("the proof's scalars absorbed only in their low 16 bytes", TRANSCRIPT, "  hash_.absorb_scalar(*s);\n",
     "  hash_.absorb_scalar(%s);\n" % _low("*s", 16)),
    ("common scalars (key digest, counts, inputs) absorbed only in their low 16 bytes", TRANSCRIPT_HPP,
     "  void common_scalar(const Fp& s) { hash_.absorb_scalar(s); }\n  void write_point",
     "  void common_scalar(const Fp& s) { hash_.absorb_scalar(%s); }\n  void write_point" % _low("s", 16)),
    ("common scalars (key digest, counts, inputs) absorbed only in their low 16 bytes", TRANSCRIPT_HPP,
     "  void common_scalar(const Fp& s) { hash_.absorb_scalar(s); }\n  // Refuses",
     "  void common_scalar(const Fp& s) { hash_.absorb_scalar(%s); }\n  // Refuses" % _low("s", 16)),
    # Where the prover and the verifier absorb the statement.
    ("public inputs absorbed only in their low 16 bytes", PROVER,
     "for (const auto& v : col) ctx.tw.common_scalar(v);",
     "for (const auto& v : col) ctx.tw.common_scalar(%s);" % _low("v", 16)),
    ("public inputs absorbed only in their low 16 bytes", VERIFIER, "for (const auto& v : col) tr.common_scalar(v);",
     "for (const auto& v : col) tr.common_scalar(%s);" % _low("v", 16)),
    ("the key's digest absorbed only in its low 16 bytes", PROVER,
     "  ctx.tw.common_scalar(ctx.pk.vk.digest_scalar());\n",
     "  ctx.tw.common_scalar(%s);\n" % _low("ctx.pk.vk.digest_scalar()", 16)),
    ("the key's digest absorbed only in its low 16 bytes", VERIFIER, "  tr.common_scalar(vk.digest_scalar());\n",
     "  tr.common_scalar(%s);\n" % _low("vk.digest_scalar()", 16)),
    # The hash's challenge.
    ("every challenge cut to 16 bits", TRANSCRIPT,
     "  crypto_generichash_blake2b_final(&copy, out.data(), out.size());\n",
     "  crypto_generichash_blake2b_final(&copy, out.data(), out.size());\n"
     "  for (std::size_t i = 2; i < out.size(); ++i) out[i] = 0;\n"),
    ("every challenge cut to 64 bits", TRANSCRIPT,
     "  crypto_generichash_blake2b_final(&copy, out.data(), out.size());\n",
     "  crypto_generichash_blake2b_final(&copy, out.data(), out.size());\n"
     "  for (std::size_t i = 8; i < out.size(); ++i) out[i] = 0;\n"),
    ("every challenge cut to 128 bits", TRANSCRIPT,
     "  crypto_generichash_blake2b_final(&copy, out.data(), out.size());\n",
     "  crypto_generichash_blake2b_final(&copy, out.data(), out.size());\n"
     "  for (std::size_t i = 16; i < out.size(); ++i) out[i] = 0;\n"),
    ("every challenge from the digest's low 32 bytes only", TRANSCRIPT,
     "  crypto_generichash_blake2b_final(&copy, out.data(), out.size());\n",
     "  crypto_generichash_blake2b_final(&copy, out.data(), out.size());\n"
     "  for (std::size_t i = 32; i < out.size(); ++i) out[i] = 0;\n"),
    # Each challenge cut where it is drawn, on both sides.
    _draw("theta", PROVER, "  ", "ch.theta", "tw"),
    _draw("theta", VERIFIER, "  ", "ch.theta", "tr"),
    _draw("beta", PROVER, "  ", "ch.beta", "tw"),
    _draw("beta", VERIFIER, "  ", "ch.beta", "tr"),
    _draw("gamma", PROVER, "  ", "ch.gamma", "tw"),
    _draw("gamma", VERIFIER, "  ", "ch.gamma", "tr"),
    _draw("y", PROVER, "  ", "ch.y", "tw"),
    _draw("y", VERIFIER, "  ", "ch.y", "tr"),
    _draw("x", PROVER, "  ", "ch.x", "tw"),
    _draw("x", VERIFIER, "  ", "ch.x", "tr"),
    _draw("x1", OPEN, "  ", "const Fp x1", "ctx.tw"),
    _draw("x1", OPEN, "  ", "const Fp x1", "tr"),
    _draw("x2", OPEN, "  ", "const Fp x2", "ctx.tw"),
    _draw("x2", OPEN, "  ", "const Fp x2", "tr"),
    _draw("x3", OPEN, "  ", "const Fp x3", "ctx.tw"),
    _draw("x3", OPEN, "  ", "const Fp x3", "tr"),
    _draw("x4", OPEN, "  ", "const Fp x4", "ctx.tw"),
    _draw("x4", OPEN, "  ", "const Fp x4", "tr"),
    _draw("xi", IPA, "  ", "const Fp xi", "transcript", "  const Fp z = transcript.squeeze_challenge();\n"
          "  if (z.is_zero()) return false;\n"),
    _draw("xi", IPA, "  ", "const Fp xi", "transcript", "  const Fp z = transcript.squeeze_challenge();\n"
          "  if (z.is_zero()) return fail("),
    _draw("z", IPA, "  ", "const Fp z", "transcript", "  if (z.is_zero()) return false;\n"),
    _draw("z", IPA, "  ", "const Fp z", "transcript", "  if (z.is_zero()) return fail("),
    _draw("u_j", IPA, "    ", "const Fp u", "transcript", "    if (u.is_zero()) return false;\n"),
    _draw("u_j", IPA, "    ", "const Fp u", "transcript", "    if (u.is_zero()) return fail("),
]
MUTATIONS += NARROWING
# ---- end of the transcript's width.

# ---- The multipoint opening, on both sides alike, so that honest proofs
# still verify: a point set left out of the final opening (its polynomials
# folded, its value q_s(x3) written, but neither weighed into the opened
# polynomial nor checked against the commitments), every polynomial of one
# kind left out of its set's fold, and the last point of every set of two or
# more left out of the division and the interpolation. Each leaves claimed
# evaluations that nothing binds (with the last set, a lookup's A': a double
# spend was shown). Guarded by the wrong claims of zk/tests/opening_test.cpp
# and orchard/tests/action_argument_test.cpp.


def _set_left_out(label, cond):
    name = "opening: the %s point set left out of the final opening" % label
    return [
        (name, OPEN, "  for (std::size_t s = 0; s < nsets; ++s) {\n    for (std::size_t j = 0; j < ctx.n; ++j) p[j]",
         "  for (std::size_t s = 0; s < nsets; ++s) {\n    if (%s) {\n      w *= x4;\n      continue;\n    }\n"
         "    for (std::size_t j = 0; j < ctx.n; ++j) p[j]" % cond),
        (name, OPEN, "    set_weight[s] = w;\n", "    set_weight[s] = %s ? Fp::zero() : w;\n" % cond),
    ]


def _kind_left_out(kind, label):
    name = "opening: %s left out of its point set's fold" % label
    cond = "layout.polys[i].kind == OpenedPoly::Kind::%s" % kind
    return [
        (name, OPEN, "    const std::size_t s = layout.polys[i].set;\n    for (std::size_t j = 0; j < ctx.n; ++j) q[s][j]",
         "    if (%s) continue;\n    const std::size_t s = layout.polys[i].set;\n"
         "    for (std::size_t j = 0; j < ctx.n; ++j) q[s][j]" % cond),
        (name, OPEN, "    const std::size_t s = layout.polys[i].set;\n    ++count[s];\n",
         "    if (%s) continue;\n    const std::size_t s = layout.polys[i].set;\n    ++count[s];\n" % cond),
        (name, OPEN, "  for (const auto& o : layout.polys) {\n    const Fp scalar",
         "  for (const auto& o : layout.polys) {\n    if (o.kind == OpenedPoly::Kind::%s) continue;\n"
         "    const Fp scalar" % kind),
    ]


_LAST_POINT = "if (layout.sets[s].size() > 1 && r == layout.sets[s].back()) continue;"
OPENING = (
    _set_left_out("first", "s == 0") + _set_left_out("second", "s == 1") + _set_left_out("third", "s == 2") +
    _set_left_out("last", "s + 1 == nsets") +
    [m for kind, label in [("advice", "every advice column"), ("fixed", "every fixed column"),
                           ("random", "the random r(X)"), ("sigma", "every sigma"),
                           ("permutation", "every permutation product"), ("lookup_product", "every lookup product"),
                           ("lookup_input", "every lookup's A'"), ("lookup_table", "every lookup's S'"),
                           ("vanishing", "the quotient")]
     for m in _kind_left_out(kind, label)] +
    [("opening: the last point of every set of two or more left out (w x; x for A'; w^u x)", OPEN,
      "    for (auto r : layout.sets[s]) {\n      const Fp pt = ctx.dom.rotate(x, r);\n",
      "    for (auto r : layout.sets[s]) {\n      %s\n      const Fp pt = ctx.dom.rotate(x, r);\n" % _LAST_POINT),
     ("opening: the last point of every set of two or more left out (w x; x for A'; w^u x)", OPEN,
      "    for (auto r : layout.sets[s]) {\n      set_points[s].push_back(",
      "    for (auto r : layout.sets[s]) {\n      %s\n      set_points[s].push_back(" % _LAST_POINT)]
)
MUTATIONS += OPENING

# ---- The masks: the vanishing argument's random polynomial r(X) and the
# opening's s(X), zero, of lower degree, or the same in every proof. Every
# proof still verifies. Guarded by Blinding.TheMasksOfTheQuotientAndOfThe
# OpeningAreFreshNonzeroAndOfFullDegree.
VANISHING = "zk/vanishing.cpp"
_R = "  for (auto& c : random.coeffs) c = random_scalar(ctx.rng);\n"
_S = "  for (auto& c : s) c = random_scalar(rng);\n"
MASKING = [
    ("masking: r(X) zero", VANISHING, _R, "  for (auto& c : random.coeffs) c = Fp::zero();\n"),
    ("masking: s(X) zero", IPA, _S, "  for (auto& c : s) c = Fp::zero();\n"),
    ("masking: r(X) without its top coefficient", VANISHING, _R, _R + "  random.coeffs.back() = Fp::zero();\n"),
    ("masking: s(X) without its top coefficient", IPA, _S, _S + "  s.back() = Fp::zero();\n"),
    ("masking: r(X) one random value in every coefficient", VANISHING, _R,
     "  const Fp r0 = random_scalar(ctx.rng);\n  for (auto& c : random.coeffs) c = r0;\n"),
    ("masking: r(X) the same in every proof", VANISHING, _R,
     "  for (std::size_t i = 0; i < random.coeffs.size(); ++i) random.coeffs[i] = Fp::from_u64(i + 1);\n"),
    ("masking: s(X) the same in every opening", IPA, _S,
     "  for (std::size_t i = 0; i < s.size(); ++i) s[i] = Fp::from_u64(i + 1);\n"),
]
MUTATIONS += MASKING

# Mutations no test can catch, each with why it cannot weaken the statement.
HARMLESS = {
    "x on a row of the domain not refused":
        "x is a hash output: it lands on one of the n rows with probability n/p, and nothing the prover "
        "controls makes it likelier",
    "x3 on an opening point not refused":
        "likewise for x3 and the few opening points x w^r",
}


/*
 * Turns collected spends and outputs into an UnauthorizedBundle and then into a signed Bundle.
 * build checks the value balance and pads both lists with value-0 dummies to one count. It
 * shuffles each list on its own and pairs them by position into actions, recording for each action
 * the proof witness and the secrets that signing needs. create_proof must run before
 * apply_signatures, which refuses an unproven bundle. Secret scalars are wiped with libsodium once
 * they are copied or used, and the bundle's destructor wipes what it still holds.
 */
#include "orchard/builder.hpp"

#include <sodium.h>

#include <algorithm>

#include "common/checked.hpp"
#include "orchard/redpallas.hpp"
#include "orchard/value_commitment.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasPoint;

namespace {

// Reduces 64 random bytes modulo the scalar field's order, so the result is close to uniform;
// random_base does the same in the base field.
Fq random_scalar(Rng& rng) {
  SecretArray<64> wide;
  rng.fill(wide.span());
  return Fq::from_wide(wide.span());
}

Fp random_base(Rng& rng) {
  SecretArray<64> wide;
  rng.fill(wide.span());
  return Fp::from_wide(wide.span());
}

void wipe(Fq& s) { sodium_memzero(&s, sizeof s); }

// Owns the note's address in either scope, the scope whose key it is.
std::optional<Scope> owning_scope(const FullViewingKey& fvk, const Address& addr) {
  // External is tried first, so a note that both scopes reach is treated as external.
  for (Scope scope : {Scope::External, Scope::Internal})
    if (fvk.ivk(scope).address_for(addr.diversifier()) == addr) return scope;
  return std::nullopt;
}

}  // namespace

// ---- Builder ----

Result<void> Builder::add_spend(const FullViewingKey& fvk, const Note& note, const MerklePath& path) {
  if (!flags_.spends_enabled) return fail("spends are disabled in this bundle");
  const auto scope = owning_scope(fvk, note.recipient);
  if (!scope) return fail("FullViewingKey does not correspond to the given note");
  const auto cmx = note.cmx();
  // A note without a commitment is refused with the same anchor message as a path that leads to
  // another root.
  if (!cmx || path.root(*cmx).to_bytes() != anchor_) return fail("All anchors must be equal.");
  spends_.push_back(Spend{fvk, note, path, *scope, std::nullopt});
  return {};
}

Result<void> Builder::add_output(const std::optional<SecretArray<32>>& ovk, const Address& recipient,
                                 std::uint64_t value, const Memo& memo) {
  if (!flags_.outputs_enabled) return fail("outputs are disabled in this bundle");
  outputs_.push_back(Output{ovk, recipient, value, memo});
  return {};
}

Result<std::optional<UnauthorizedBundle>> Builder::build(Rng& rng) const {
  if (spends_.empty() && outputs_.empty()) return std::optional<UnauthorizedBundle>{};
  // One spend and three outputs give n = 3; one output alone gives n = 2.
  const std::size_t n = std::max({spends_.size(), outputs_.size(), kMinActions});
  if (n > kMaxActions) return fail("a bundle holds 2 to 8 actions");

  std::uint64_t spent = 0, sent = 0;
  for (const auto& s : spends_) {
    // Checked sums stop many large notes from wrapping the 64-bit total.
    const auto sum = checked_add(spent, s.note.value);
    if (!sum) return fail("value balance out of range");
    spent = *sum;
  }
  for (const auto& o : outputs_) {
    const auto sum = checked_add(sent, o.value);
    if (!sum) return fail("value balance out of range");
    sent = *sum;
  }
  std::int64_t value_balance = 0;
  // Spending 10 and sending 3 gives +7; spending 0 and sending 2^63 gives a deficit one past
  // INT64_MAX, which still fits as INT64_MIN, while any larger deficit is refused.
  if (spent >= sent) {
    if (spent - sent > static_cast<std::uint64_t>(INT64_MAX)) return fail("value balance out of range");
    value_balance = static_cast<std::int64_t>(spent - sent);
  } else {
    const std::uint64_t deficit = sent - spent;
    if (deficit > static_cast<std::uint64_t>(INT64_MAX) + 1) return fail("value balance out of range");
    value_balance = deficit == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                          : -static_cast<std::int64_t>(deficit);
  }

  std::vector<Spend> spends = spends_;
  std::vector<Output> outputs = outputs_;
  // A dummy spend is a note of value 0 under a throwaway key; the proof does
  // not check its path, and it is signed with its own key.
  while (spends.size() < n) {
    std::optional<SpendingKey> sk;
    // Retries with fresh bytes until SpendingKey::from_bytes accepts them.
    while (!sk) {
      SecretArray<32> bytes;
      rng.fill(bytes.span());
      sk = SpendingKey::from_bytes(bytes.span());
    }
    const FullViewingKey fvk = FullViewingKey::from_spending_key(*sk);
    const Address addr = fvk.address_at(diversifier_index_from_u32(0), Scope::External);
    // The dummy's ask is kept so that apply_signatures can sign this spend without any key from
    // the caller.
    spends.push_back(Spend{fvk, Note::create(addr, 0, random_base(rng), rng), MerklePath{}, Scope::External, sk->ask()});
  }
  // A dummy output pays 0 to a random address that nobody holds the key of.
  while (outputs.size() < n) {
    Diversifier d{};
    rng.fill(d);
    Fq k = random_scalar(rng);
    while (k.is_zero()) k = random_scalar(rng);
    outputs.push_back(Output{std::nullopt, Address(d, diversify_hash(d).mul(k)), 0, Memo{}});
    wipe(k);
  }
  // The lists are shuffled separately, so which spend shares an action with which output is
  // random.
  shuffle(spends, rng);
  shuffle(outputs, rng);

  UnauthorizedBundle bundle;
  bundle.flags_ = flags_;
  bundle.value_balance_ = value_balance;
  bundle.anchor_ = anchor_;
  Fq bsk;
  for (std::size_t i = 0; i < n; ++i) {
    const Spend& spend = spends[i];
    const Output& output = outputs[i];
    const auto cm_old = spend.note.commitment();
    const auto nf_old = spend.note.nullifier(spend.fvk);
    if (!cm_old || !nf_old) return fail("a spent note has no commitment");

    // alpha randomises ak into rk; the same alpha later randomises ask in apply_signatures, so the
    // signature verifies under rk.
    Fq alpha = random_scalar(rng);
    const PallasPoint rk = randomize_verification_key(spend.fvk.ak_point(), alpha);
    // The new note's rho is the old note's nullifier, which the circuit also enforces.
    const Note note_new = Note::create(output.recipient, output.value, *nf_old, rng);
    const auto cmx_new = note_new.cmx();
    if (!cmx_new) return fail("an output note has no commitment");

    Fq rcv = random_scalar(rng);
    // v_net is taken in the scalar field, so a net loss wraps: spending 3 and sending 5 gives q -
    // 2, the negation of 2.
    const Fq v_net = Fq::from_u64(spend.note.value) - Fq::from_u64(output.value);
    const PallasPoint cv_net = value_commit(v_net, rcv);
    // bsk collects every rcv, so after the loop it is the trapdoor of the sum of all value
    // commitments.
    bsk += rcv;

    const Bytes32 cv_bytes = cv_net.to_bytes(), cmx_bytes = cmx_new->to_bytes();
    const NoteCiphertexts ct = encrypt_note(note_new, output.memo, output.ovk, cv_bytes, cmx_bytes, rng);
    // The action starts with an all-zero spend signature; form still checks the encodings just
    // produced.
    auto action = Action::form(nf_old->to_bytes(), rk.to_bytes(), cmx_bytes, ct.epk, ct.enc, ct.out, cv_bytes);
    if (!action) return fail(action.error());
    bundle.actions_.push_back(*action);

    ActionWitness w;
    // A dummy's default path is copied as it is; the circuit's root check does not apply when
    // v_old is 0.
    for (std::size_t l = 0; l < kMerkleDepth; ++l) w.path[l] = spend.path.siblings[l].to_bytes();
    w.position = spend.path.position;
    w.g_d_old = spend.note.recipient.g_d().to_bytes();
    w.pk_d_old = spend.note.recipient.pk_d().to_bytes();
    w.v_old = spend.note.value;
    w.rho_old = spend.note.rho.to_bytes();
    w.psi_old = spend.note.psi().to_bytes();
    w.rcm_old = spend.note.rcm().to_bytes();
    w.cm_old = cm_old->to_bytes();
    w.alpha = alpha.to_bytes();
    w.ak = spend.fvk.ak_point().to_bytes();
    w.nk = spend.fvk.nk().to_bytes();
    w.rivk = spend.fvk.rivk(spend.scope).to_bytes();
    w.g_d_new = output.recipient.g_d().to_bytes();
    w.pk_d_new = output.recipient.pk_d().to_bytes();
    w.v_new = output.value;
    w.psi_new = note_new.psi().to_bytes();
    w.rcm_new = note_new.rcm().to_bytes();
    w.rcv = rcv.to_bytes();
    bundle.witnesses_.push_back(w);
    // ak is stored so that signing can find the caller's ask by its verification key.
    bundle.secrets_.push_back(UnauthorizedBundle::ActionSecrets{alpha, spend.fvk.ak_point(), spend.dummy_ask});
    wipe(alpha);
    wipe(rcv);
  }
  // The copies in spends held dummy keys that now live only in the bundle's secrets.
  for (auto& s : spends)
    if (s.dummy_ask) wipe(*s.dummy_ask);
  bundle.bsk_ = bsk;
  wipe(bsk);
  return std::optional<UnauthorizedBundle>(std::move(bundle));
}

// ---- UnauthorizedBundle ----

UnauthorizedBundle::~UnauthorizedBundle() {
  for (auto& s : secrets_) {
    wipe(s.alpha);
    if (s.dummy_ask) wipe(*s.dummy_ask);
  }
  // Wipes the witnesses' bytes in place, since ActionWitness holds the notes' trapdoors and keys.
  if (!witnesses_.empty()) sodium_memzero(witnesses_.data(), witnesses_.size() * sizeof(ActionWitness));
  wipe(bsk_);
}

Result<void> UnauthorizedBundle::create_proof(const ProvingKey& pk, Rng& rng) {
  // The public inputs are rebuilt from the actions; their zero spend signatures take no part in
  // the instances.
  auto proof = orchard::create_proof(pk, action_instances(actions_, flags_, anchor_), witnesses_, rng);
  if (!proof) return fail(proof.error());
  proof_ = std::move(*proof);
  return {};
}

Result<Bundle> UnauthorizedBundle::apply_signatures(Rng& rng, std::span<const std::uint8_t, 32> sighash,
                                                    std::span<const Fq> asks) const {
  if (!proof_) return fail("the bundle must be proven before it is signed");
  std::vector<PallasPoint> aks;
  aks.reserve(asks.size());
  // Each ask is turned into its spend-authorisation key once, so that actions can be matched to
  // keys by comparing points.
  for (const Fq& ask : asks) aks.push_back(redpallas_verification_key(RedPallasKind::SpendAuth, ask));

  std::vector<Action> signed_actions;
  signed_actions.reserve(actions_.size());
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    const ActionSecrets& s = secrets_[i];
    const Fq* ask = s.dummy_ask ? &*s.dummy_ask : nullptr;
    // Dummies use their own ask; any other spend takes the first ask whose key equals its ak, so
    // among duplicates the first one wins.
    for (std::size_t k = 0; ask == nullptr && k < aks.size(); ++k)
      if (aks[k] == s.ak) ask = &asks[k];
    if (ask == nullptr) return fail("no spend authorising key for a spend of this bundle");
    Fq rsk = randomize_signing_key(*ask, s.alpha);
    signed_actions.push_back(actions_[i].with_signature(redpallas_sign(RedPallasKind::SpendAuth, rsk, sighash, rng)));
    wipe(rsk);
  }

  // The trapdoors must open the commitments to the value balance, or the
  // binding signature would not verify.
  std::vector<PallasPoint> cvs;
  // Each cv_net decodes, because Action::form checked it.
  for (const auto& a : actions_) cvs.push_back(*PallasPoint::from_bytes_vartime(a.cv_net()));
  if (!(binding_verification_key(cvs, value_balance_) == redpallas_verification_key(RedPallasKind::Binding, bsk_)))
    return fail("value commitments do not match the value balance");
  // Signed with bsk, whose key was just checked against the binding verification key.
  const Signature binding_sig = redpallas_sign(RedPallasKind::Binding, bsk_, sighash, rng);
  return Bundle::form(std::move(signed_actions), flags_, value_balance_, anchor_, *proof_, binding_sig);
}

}  // namespace zuv::orchard

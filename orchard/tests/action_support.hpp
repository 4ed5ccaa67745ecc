#pragma once
// Honest action statements for the action circuit and proof tests: each
// action spends a note of one fixed spending key (either scope) at a chosen
// position under a path of random siblings, and pays a fresh note.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "orchard/chacha12.hpp"
#include "orchard/keys.hpp"
#include "orchard/merkle_path.hpp"
#include "orchard/note.hpp"
#include "orchard/proof.hpp"
#include "orchard/redpallas.hpp"
#include "orchard/value_commitment.hpp"

namespace zuv::orchard::testing {

using pasta::Fp;
using pasta::Fq;

struct ActionShape {
  std::uint64_t v_old = 9, v_new = 4;
  std::uint32_t position = 0;
  Scope scope = Scope::External;
  bool enable_spend = true, enable_output = true;
  bool foreign_anchor = false;  // an anchor the note's path does not reach (for v_old = 0)
};

struct Statement {
  std::vector<ActionInstance> instances;
  std::vector<ActionWitness> witnesses;
};

inline Fq random_fq(Rng& rng) {
  std::array<std::uint8_t, 64> w{};
  rng.fill(w);
  return Fq::from_wide(w);
}
inline Fp random_fp(Rng& rng) {
  std::array<std::uint8_t, 64> w{};
  rng.fill(w);
  return Fp::from_wide(w);
}

inline const FullViewingKey& test_fvk() {
  static const FullViewingKey fvk = [] {
    std::array<std::uint8_t, 32> skb{};
    skb[0] = 5;
    return FullViewingKey::from_spending_key(*SpendingKey::from_bytes(skb));
  }();
  return fvk;
}

// One action of this shape; the anchor is the root of its own path.
inline void add_action(Statement& st, const ActionShape& shape, Rng& rng) {
  const FullViewingKey& fvk = test_fvk();
  const Address addr = fvk.address_at(diversifier_index_from_u32(static_cast<std::uint32_t>(rng.next_u64() % 1000)),
                                      shape.scope);
  const Note old = Note::create(addr, shape.v_old, random_fp(rng), rng);
  MerklePath path;
  path.position = shape.position;
  for (auto& s : path.siblings) s = random_fp(rng);
  const Fp nf = *old.nullifier(fvk);
  const Fq alpha = random_fq(rng), rcv = random_fq(rng);
  const Note fresh = Note::create(addr, shape.v_new, nf, rng);

  ActionInstance in;
  in.anchor = shape.foreign_anchor ? random_fp(rng).to_bytes() : path.root(*old.cmx()).to_bytes();
  in.nf = nf.to_bytes();
  in.rk = randomize_verification_key(fvk.ak_point(), alpha).to_bytes();
  in.cmx = fresh.cmx()->to_bytes();
  in.cv_net = value_commit(Fq::from_u64(shape.v_old) - Fq::from_u64(shape.v_new), rcv).to_bytes();
  in.enable_spend = shape.enable_spend;
  in.enable_output = shape.enable_output;
  ActionWitness w;
  for (unsigned l = 0; l < kMerkleDepth; ++l) w.path[l] = path.siblings[l].to_bytes();
  w.position = shape.position;
  w.g_d_old = w.g_d_new = addr.g_d().to_bytes();
  w.pk_d_old = w.pk_d_new = addr.pk_d().to_bytes();
  w.v_old = shape.v_old;
  w.v_new = shape.v_new;
  w.rho_old = old.rho.to_bytes();
  w.psi_old = old.psi().to_bytes();
  w.rcm_old = old.rcm().to_bytes();
  w.cm_old = old.commitment()->to_bytes();
  w.alpha = alpha.to_bytes();
  w.ak = fvk.ak_point().to_bytes();
  w.nk = fvk.nk().to_bytes();
  w.rivk = fvk.rivk(shape.scope).to_bytes();
  w.psi_new = fresh.psi().to_bytes();
  w.rcm_new = fresh.rcm().to_bytes();
  w.rcv = rcv.to_bytes();
  st.instances.push_back(in);
  st.witnesses.push_back(w);
}

inline Statement statement(std::span<const ActionShape> shapes, Rng& rng) {
  Statement st;
  for (const auto& s : shapes) add_action(st, s, rng);
  return st;
}

// n actions of the default shape.
inline Statement statement(std::size_t n, Rng& rng) {
  Statement st;
  for (std::size_t i = 0; i < n; ++i) add_action(st, ActionShape{}, rng);
  return st;
}

inline ChaCha12Rng seeded(std::uint8_t seed) {
  std::array<std::uint8_t, 32> key{};
  key[0] = seed;
  key[1] = 0x19;
  return ChaCha12Rng(key);
}

}  // namespace zuv::orchard::testing

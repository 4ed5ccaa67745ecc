/*
 * Builds a circuit's keys from its constraint system and one assignment. keygen checks its inputs
 * and combines selectors into extra fixed columns. It turns each fixed and each permutation column
 * into coefficients and extended-coset values and commits to them. It then adds the Lagrange
 * selectors, X on the coset, sorted lookup tables, the structure digest and a shared evaluator.
 * build_cycles turns the copy constraints into the permutation that the sigma polynomials encode.
 * The verifying key's digest is computed last because it hashes cs and every commitment.
 */
#include "zk/keygen.hpp"

#include <sodium.h>

#include <algorithm>

#include "common/blake2b.hpp"
#include "common/parallel.hpp"
#include "zk/ipa.hpp"
#include "zk/lookup.hpp"

namespace zuv::zk {

Fp permutation_delta() {
  // Computed once, on first call, as a function-local static: 32 squarings of 5 give 5^(2^32).
  static const Fp delta = [] {
    Fp d = Fp::from_u64(5);
    for (int i = 0; i < 32; ++i) d = d.square();
    return d;
  }();
  return delta;
}

// The 64 digest bytes are reduced mod p as one wide integer.
Fp VerifyingKey::digest_scalar() const { return Fp::from_wide(digest); }

namespace {

// Takes 64 bits but writes only the low 4 bytes, little-endian.
void put_u32(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_column(std::vector<std::uint8_t>& out, Column c) {
  out.push_back(static_cast<std::uint8_t>(c.kind));
  put_u32(out, c.index);
}

// Each expression is length-prefixed, so consecutive expressions cannot run into each other in the
// hash input.
void put_expression(std::vector<std::uint8_t>& out, const Expression& e) {
  std::vector<std::uint8_t> body;
  e.serialize(body);
  put_u32(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// Hashes cs's shape, each gate and lookup expression, the lookup table column indices, the
// equality columns and the commitments' byte encodings. domain and evaluator are not read, so they
// may be set before or after.
std::array<std::uint8_t, 64> vk_digest(const VerifyingKey& vk) {
  std::vector<std::uint8_t> s;
  const ConstraintSystem& cs = vk.cs;
  put_u32(s, vk.k);
  put_u32(s, cs.num_advice());
  put_u32(s, cs.num_fixed());
  put_u32(s, cs.num_instance());
  put_u32(s, cs.degree());
  put_u32(s, ConstraintSystem::blinding_rows);
  put_u32(s, cs.gates().size());
  for (const auto& g : cs.gates()) {
    put_u32(s, g.constraints.size());
    for (const auto& c : g.constraints) put_expression(s, c.poly);
  }
  put_u32(s, cs.lookups().size());
  for (const auto& l : cs.lookups()) {
    put_u32(s, l.inputs.size());
    for (const auto& e : l.inputs) put_expression(s, e);
    for (const auto& t : l.table) put_u32(s, t.index);
  }
  put_u32(s, cs.equality().size());
  for (const auto& c : cs.equality()) put_column(s, c);
  put_u32(s, vk.fixed_commitments.size());
  for (const auto& p : vk.fixed_commitments) {
    const auto b = p.to_bytes();
    s.insert(s.end(), b.begin(), b.end());
  }
  put_u32(s, vk.permutation_commitments.size());
  for (const auto& p : vk.permutation_commitments) {
    const auto b = p.to_bytes();
    s.insert(s.end(), b.begin(), b.end());
  }
  return blake2b_personal<64>("zuv-zk-vk-digest", {s});
}

// Values on the rows to coefficients and coset values.
void expand(const Domain& d, const std::vector<Fp>& values, std::vector<Fp>& coeffs, std::vector<Fp>& coset) {
  // The row values are interpolated to coefficients by the inverse FFT, then evaluated on the
  // extended coset.
  coeffs = values;
  d.ifft(coeffs);
  coset = d.coeff_to_extended(coeffs);
}

}  // namespace

std::array<std::uint8_t, 64> verifying_key_digest(const VerifyingKey& vk) { return vk_digest(vk); }

std::array<std::uint8_t, 32> structure_digest(const Assignment& asg) {
  crypto_generichash_blake2b_state st;
  std::uint8_t pers[16] = {};
  std::memcpy(pers, "zuv-zk-structure", 16);
  // Unkeyed BLAKE2b with a 32-byte output and a 16-byte personalisation, fed piece by piece so the
  // fixed columns need not be gathered into one buffer.
  crypto_generichash_blake2b_init_salt_personal(&st, nullptr, 0, 32, nullptr, pers);
  auto put = [&](std::span<const std::uint8_t> b) { crypto_generichash_blake2b_update(&st, b.data(), b.size()); };
  std::vector<std::uint8_t> head;
  put_u32(head, asg.k());
  put(head);
  for (std::uint32_t c = 0; c < asg.cs().num_fixed(); ++c)
    for (const auto& v : asg.fixed_values(FixedColumn{c})) put(v.to_bytes());
  for (const auto& s : asg.selector_rows()) {
    // One bit per row, least significant bit first: 10 rows take 2 bytes, and row 9 sets bit 1 of
    // the second byte.
    std::vector<std::uint8_t> bits((s.size() + 7) / 8, 0);
    for (std::size_t r = 0; r < s.size(); ++r)
      if (s[r]) bits[r / 8] |= static_cast<std::uint8_t>(1u << (r % 8));
    put(bits);
  }
  std::vector<std::uint8_t> copies;
  for (const auto& [a, b] : asg.copies()) {
    put_column(copies, a.column);
    put_u32(copies, a.row);
    put_column(copies, b.column);
    put_u32(copies, b.row);
  }
  put(copies);
  std::array<std::uint8_t, 32> out{};
  crypto_generichash_blake2b_final(&st, out.data(), out.size());
  return out;
}

Result<PermutationCycles> build_cycles(const ConstraintSystem& cs, const Assignment& asg) {
  const auto& eq = cs.equality();
  const std::size_t n = asg.n();
  // Cell (column position p in cs.equality(), row r) has flat index p * n + r.
  const std::size_t cells = eq.size() * n;
  // The book's algorithm: mapping is the permutation, aux names each cycle
  // by one of its cells, sizes counts a cycle's cells at that cell.
  std::vector<std::uint32_t> mapping(cells), aux(cells), sizes(cells, 1);
  for (std::size_t i = 0; i < cells; ++i) mapping[i] = aux[i] = static_cast<std::uint32_t>(i);
  auto index_of = [&](const Cell& c) -> std::optional<std::size_t> {
    const auto it = std::find(eq.begin(), eq.end(), c.column);
    // A column outside the equality columns, or a row at or beyond n, has no index, and the copy
    // is refused.
    if (it == eq.end() || c.row >= n) return std::nullopt;
    return static_cast<std::size_t>(it - eq.begin()) * n + c.row;
  };
  for (const auto& [a, b] : asg.copies()) {
    auto ia = index_of(a);
    auto ib = index_of(b);
    if (!ia || !ib) return fail("copy constraint between " + cell_name(cs, a) + " and " + cell_name(cs, b) +
                                " outside the equality columns");
    std::size_t left = *ia, right = *ib;
    if (aux[left] == aux[right]) continue;  // already one cycle: splicing again would split it
    // The larger cycle keeps its name and only the smaller one's cells are relabelled, which
    // bounds how often any cell is relabelled.
    if (sizes[aux[left]] < sizes[aux[right]]) std::swap(left, right);
    sizes[aux[left]] += sizes[aux[right]];
    const std::uint32_t root = aux[left];
    std::size_t x = right;
    // Walks the smaller cycle through mapping and gives each of its cells the root's name.
    do {
      aux[x] = root;
      x = mapping[x];
    } while (x != right);
    // Swapping the successors of two cells on different cycles splices the cycles into one.
    // Example: cells 0 and 1, each mapping to itself, become 0 -> 1 -> 0.
    std::swap(mapping[left], mapping[right]);
  }
  PermutationCycles out;
  out.mapping.assign(eq.size(), std::vector<std::pair<std::uint32_t, std::uint32_t>>(n));
  for (std::size_t i = 0; i < cells; ++i)
    out.mapping[i / n][i % n] = {static_cast<std::uint32_t>(mapping[i] / n), static_cast<std::uint32_t>(mapping[i] % n)};
  return out;
}

Result<ProvingKey> keygen(const Params& params, const ConstraintSystem& cs, const Assignment& asg) {
  if (asg.error()) return fail(asg.error()->context("keygen: the assignment was misused"));
  if (&asg.cs() != &cs && asg.cs().num_fixed() != cs.num_fixed())
    return fail("keygen: the assignment is of another circuit");
  if (asg.k() < 3 || static_cast<int>(asg.k()) > Params::max_k || static_cast<int>(asg.k()) > Domain::max_k)
    return fail("keygen: k = " + std::to_string(asg.k()) + " is outside 3.." + std::to_string(Params::max_k));
  if (auto v = cs.validate(); !v) return fail(v.error().context("keygen: the circuit breaks the rules"));
  // Selector combining yields the system without selectors plus the columns that replace them;
  // vk.cs holds this combined system.
  auto combined = cs.combine_selectors(asg.selector_rows());
  if (!combined) return fail(combined.error().context("keygen"));

  ProvingKey pk;
  VerifyingKey& vk = pk.vk;
  vk.k = asg.k();
  vk.cs = std::move(combined->cs);
  vk.domain = std::make_shared<const Domain>(static_cast<int>(vk.k));
  const Domain& dom = *vk.domain;
  const std::size_t n = dom.n();
  pk.circuit_fixed = cs.num_fixed();

  // Fixed columns: the circuit's own, then the combined selectors.
  std::vector<std::vector<Fp>> fixed;
  // The order here, circuit columns and then combined selectors, is the order of
  // vk.fixed_commitments and the pk.fixed_* vectors. circuit_fixed marks where the first group
  // ends.
  for (std::uint32_t c = 0; c < cs.num_fixed(); ++c) fixed.push_back(asg.fixed_values(FixedColumn{c}));
  for (auto& s : combined->selector_columns) fixed.push_back(std::move(s));
  const std::size_t nf = fixed.size();
  pk.fixed_values = std::move(fixed);
  pk.fixed_coeffs.resize(nf);
  pk.fixed_cosets.resize(nf);
  vk.fixed_commitments.resize(nf);
  for (std::size_t c = 0; c < nf; ++c) {
    expand(dom, pk.fixed_values[c], pk.fixed_coeffs[c], pk.fixed_cosets[c]);
    vk.fixed_commitments[c] = ipa_commit(params, pk.fixed_coeffs[c], Fp::zero()).to_affine();
  }

  // Permutation polynomials: sigma_i(omega^j) = delta^i' omega^j' for the
  // next cell (i', j') of (i, j)'s cycle.
  auto cycles = build_cycles(cs, asg);
  if (!cycles) return fail(cycles.error().context("keygen"));
  const std::size_t ne = cs.equality().size();
  std::vector<Fp> omega_pow(n);
  omega_pow[0] = Fp::one();
  for (std::size_t j = 1; j < n; ++j) omega_pow[j] = omega_pow[j - 1] * dom.omega();
  std::vector<Fp> delta_pow(ne);
  // delta_pow[i] = delta^i, the label of equality column i.
  for (std::size_t i = 0; i < ne; ++i) delta_pow[i] = i == 0 ? Fp::one() : delta_pow[i - 1] * permutation_delta();
  pk.sigma_values.resize(ne);
  pk.sigma_coeffs.resize(ne);
  pk.sigma_cosets.resize(ne);
  vk.permutation_commitments.resize(ne);
  for (std::size_t i = 0; i < ne; ++i) {
    auto& v = pk.sigma_values[i];
    v.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      const auto [ci, rj] = cycles->mapping[i][j];
      // A cell that no copy touches maps to itself, so sigma_i(omega^j) = delta^i omega^j. If (0,
      // 3) is followed by (1, 5), then sigma_0(omega^3) = delta omega^5.
      v[j] = delta_pow[ci] * omega_pow[rj];
    }
    expand(dom, v, pk.sigma_coeffs[i], pk.sigma_cosets[i]);
    vk.permutation_commitments[i] = ipa_commit(params, pk.sigma_coeffs[i], Fp::zero()).to_affine();
  }

  // l_0, l_last = l_u, l_blind = the t rows above u, on the coset.
  const std::size_t u = vk.usable_rows();
  std::vector<Fp> rows(n, Fp::zero());
  rows[0] = Fp::one();
  pk.l0 = dom.lagrange_to_extended(rows);
  rows[0] = Fp::zero();
  // l_last is 1 only at row u, the first row after the usable ones.
  rows[u] = Fp::one();
  pk.l_last = dom.lagrange_to_extended(rows);
  // l_active is 1 on rows 0 .. u-1 and 0 on the rest.
  for (std::size_t j = 0; j < n; ++j) rows[j] = j < u ? Fp::one() : Fp::zero();
  pk.l_active = dom.lagrange_to_extended(rows);
  const std::size_t e = dom.extended_n();
  pk.x.resize(e);
  // X on the extended coset is the shift times extended_omega^j: the points at which every coset
  // vector above is evaluated.
  pk.x[0] = Domain::coset_shift();
  for (std::size_t j = 1; j < e; ++j) pk.x[j] = pk.x[j - 1] * dom.extended_omega();

  // Reads pk.fixed_values, which already includes the combined selector columns, by vk.cs's column
  // indices.
  pk.lookup_sorted_tables = lookup::sorted_key_tables(vk.cs, pk.fixed_values, u);
  pk.structure = structure_digest(asg);
  pk.evaluator = std::make_shared<const Evaluator>(vk.cs);
  vk.evaluator = pk.evaluator;
  // Done last, after vk.cs and both commitment lists are final, because the digest hashes them.
  vk.digest = vk_digest(vk);
  return pk;
}

}  // namespace zuv::zk

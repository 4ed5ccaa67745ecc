#pragma once
// Window tables of the circuit's fixed-base multiplications, as data: a
// search for the z values takes minutes, so orchard/tools/fixed_base_tables.py
// runs it once. A test recomputes every window from the bases.
//
// A scalar is cut into 3-bit windows k_w. Window w < W-1 stands for the
// points M[w][k] = [(k + 2) 8^w]B, the last window for
// [k 8^(W-1) - sum_{j < W-1} 2^(3j+1)]B, so the offsets cancel and no window
// point is the identity. For each window: the coefficients of the degree-7
// polynomial through (k, x(M[w][k])), and z with z + y(M[w][k]) a square and
// z - y(M[w][k]) a non-square for every k.
#include <array>
#include <cstddef>
#include <cstdint>

#include "pasta/fields.hpp"

namespace zuv::orchard::fixed_base_detail {

using pasta::Limbs;

inline constexpr std::size_t kFullWindows = 85;   // 255-bit scalars
inline constexpr std::size_t kShortWindows = 22;  // 64-bit magnitudes (the last window holds one bit)
inline constexpr std::size_t kWindowPoints = 8;

struct WindowTable {
  std::array<Limbs, kWindowPoints> x_coeffs;  // c_0..c_7, canonical
  std::uint64_t z;
};

// K = GroupHash("z.cash:Orchard", "K")
extern const std::array<WindowTable, kFullWindows> kNullifierK;
// G = GroupHash("z.cash:Orchard", "G")
extern const std::array<WindowTable, kFullWindows> kSpendAuthG;
// GroupHash("z.cash:Orchard-NoteCommit-r", "")
extern const std::array<WindowTable, kFullWindows> kNoteCommitR;
// GroupHash("z.cash:Orchard-cv", "r")
extern const std::array<WindowTable, kFullWindows> kValueCommitR;
// GroupHash("z.cash:Orchard-CommitIvk-r", "")
extern const std::array<WindowTable, kFullWindows> kCommitIvkR;
// GroupHash("z.cash:Orchard-cv", "v"), short scalars only
extern const std::array<WindowTable, kShortWindows> kValueCommitVShort;

}  // namespace zuv::orchard::fixed_base_detail

#pragma once
// The Sinsemilla generators as data, so a process need not run 1024 group
// hashes before its first tree hash. A test recomputes every entry.
#include <array>
#include <cstddef>

#include "pasta/fields.hpp"

namespace zuv::orchard::sinsemilla_detail {

using pasta::Limbs;

inline constexpr std::size_t kGeneratorCount = 1024;
extern const std::array<std::array<Limbs, 2>, kGeneratorCount> kGenerators;

}  // namespace zuv::orchard::sinsemilla_detail

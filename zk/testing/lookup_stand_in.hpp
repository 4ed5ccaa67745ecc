#pragma once
// A dishonest prover's A' without the inputs missing from the table: each run
// of a missing input takes the value above it (on row 0, the table's next
// value, or its last), so that A' and S' keep their shape and only the
// product could tell.
#include <algorithm>
#include <span>
#include <vector>

#include "pasta/fields.hpp"

namespace zuv::zk::testing {

inline bool limb_less(const pasta::Fp& a, const pasta::Fp& b) { return a.mont() < b.mont(); }

inline void stand_in_missing_inputs(std::vector<pasta::Fp>& a, std::span<const pasta::Fp> table) {
  auto in_table = [&](const pasta::Fp& v) { return std::binary_search(table.begin(), table.end(), v, limb_less); };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((i > 0 && a[i] == a[i - 1]) || in_table(a[i])) continue;
    const pasta::Fp missing = a[i];
    pasta::Fp stand_in;
    if (i > 0) {
      stand_in = a[i - 1];
    } else {
      const auto next = std::lower_bound(table.begin(), table.end(), missing, limb_less);
      stand_in = next != table.end() ? *next : table.back();
    }
    for (std::size_t j = i; j < a.size() && a[j] == missing; ++j) a[j] = stand_in;
  }
}

}  // namespace zuv::zk::testing

#pragma once
// The two fingerprints of a transaction. The id is SHA-256 over the whole
// compact text (proof and signatures included). The signature digest covers
// only what the signatures commit to: network, operation, fee, salt and the
// bundle's effects, hashed behind the tag "ZUV/SHIELDED/TRANSACTION/2".
// Neither validates anything: both digest whatever the record holds.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/records/records.hpp"

namespace zuv {

inline constexpr std::string_view TRANSACTION_DIGEST_TAG = "ZUV/SHIELDED/TRANSACTION/2";

// 64 lowercase hex characters.
[[nodiscard]] std::string transaction_id(const Transaction& transaction);
// The same id over a transaction's compact JSON already written (for example
// the transaction's text inside its block's).
[[nodiscard]] std::string transaction_id_of_json(std::string_view compact_json);

// The bytes hashed by `typed_effects`: the tag, then the compact JSON array
// [network, operation, fee, salt, effects].
[[nodiscard]] std::string typed_effects_preimage(const Transaction& transaction);
// The 32-byte message that every signature of the transaction signs.
[[nodiscard]] std::array<std::uint8_t, 32> typed_effects(const Transaction& transaction);

}  // namespace zuv

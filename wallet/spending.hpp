#pragma once
// Payments built locally on a downloaded chain: shielded notes paying a
// shielded address (private) or a transparent one (unshield), and the
// wallet's matured mining balance moving into the pool (shield). The result
// is a finished, checked transaction; the caller posts it.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "core/consensus/scan_bundle.hpp"
#include "core/records/records.hpp"
#include "orchard/keys.hpp"
#include "wallet/node_access.hpp"
#include "wallet/wallet_keys.hpp"

namespace zuv::wallet {

// The first notes in scan order whose values reach `total`, or the errors
// "note sum overflow" / "insufficient shielded funds".
Result<std::vector<FoundNote>> select_notes(const std::vector<FoundNote>& unspent, std::uint64_t total);

// `unshield` false: `recipient` is a shielded address (operation private);
// true: a v2 transparent address. Change goes to the account's internal address.
Result<Transaction> plan_shielded_spend(const FetchedChain& chain, const orchard::SpendingKey& spending_key,
                                        std::string_view recipient, std::uint64_t amount, std::uint64_t fee,
                                        bool unshield);

// Moves `amount` from the wallet's matured transparent balance to the
// shielded `recipient`, signed by the wallet's Ed25519 key.
Result<Transaction> shield_mined_funds(const FetchedChain& chain, const WalletKeys& keys,
                                       const orchard::SpendingKey& spending_key, std::string_view recipient,
                                       std::uint64_t amount, std::uint64_t fee);

}  // namespace zuv::wallet

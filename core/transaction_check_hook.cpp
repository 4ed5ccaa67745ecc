#include "core/shielded_pool.hpp"

namespace zuv {
namespace {

// Refuses every transaction until the stateless verifier is linked in, so no
// unverified transaction can ever enter a chain state.
Result<void> verifier_missing(const Transaction&) { return fail("transaction verification unavailable"); }

}  // namespace

const TransactionCheck& default_transaction_check() {
  static const TransactionCheck check = verifier_missing;
  return check;
}

}  // namespace zuv

#include "core/consensus/check_transaction.hpp"
#include "core/consensus/shielded_pool.hpp"

namespace zuv {
namespace {

Result<void> check_with_process_cache(const Transaction& t) { return check_transaction(t); }

using PlainCheck = Result<void> (*)(const Transaction&);

}  // namespace

// The pool verifies every transaction it applies with the full stateless check.
const TransactionCheck& default_transaction_check() {
  static const TransactionCheck check = PlainCheck(&check_with_process_cache);
  return check;
}

bool is_default_transaction_check(const TransactionCheck& check) {
  const PlainCheck* f = check.target<PlainCheck>();
  return f != nullptr && *f == &check_with_process_cache;
}

}  // namespace zuv

#include "core/check_transaction.hpp"
#include "core/shielded_pool.hpp"

namespace zuv {

// The pool verifies every transaction it applies with the full stateless check.
const TransactionCheck& default_transaction_check() {
  static const TransactionCheck check = [](const Transaction& t) { return check_transaction(t); };
  return check;
}

}  // namespace zuv

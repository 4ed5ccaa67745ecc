/*
 * Retargets the difficulty, credits transparent accounts and checks supply conservation over a
 * chain state. The difficulty changes only at each multiple of the retarget interval, scaled by
 * the interval's timestamp span against its target.
 */
#include "core/consensus/chain_state.hpp"

#include "common/checked.hpp"

namespace zuv {
namespace {
// 128 bits, so the difficulty product and the supply total cannot wrap.
__extension__ typedef unsigned __int128 wide;
}  // namespace

std::uint64_t expected_difficulty(std::span<const Block> chain) {
  if (chain.empty()) return 1;  // no parent: nothing to carry over
  const std::uint64_t h = chain.size();
  const Block& last = chain.back();
  if (h < RETARGET_INTERVAL_BLOCKS || h % RETARGET_INTERVAL_BLOCKS != 0) return last.difficulty;
  const std::uint64_t first = chain[h - RETARGET_INTERVAL_BLOCKS].timestamp;
  constexpr std::uint64_t kTargetSpan = (RETARGET_INTERVAL_BLOCKS - 1) * TARGET_BLOCK_SECONDS;  // 1080
  constexpr std::uint64_t kMinSpan = kTargetSpan / 4;                                          // 270
  constexpr std::uint64_t kMaxSpan = kTargetSpan * 4;                                          // 4320
  // An unvalidated chain may go backwards in time: count that as the longest span.
  std::uint64_t span = last.timestamp >= first ? last.timestamp - first : kMaxSpan;
  span = std::clamp(span, kMinSpan, kMaxSpan);
  // Example: difficulty 1000 over a 540-second span gives 1000 * 1080 / 540 = 2000; clamping the
  // span limits each step to a factor of four.
  const wide q = static_cast<wide>(last.difficulty) * kTargetSpan / span;
  if (q == 0) return 1;
  if (q > MAX_DIFFICULTY) return MAX_DIFFICULTY;
  return static_cast<std::uint64_t>(q);
}

Result<void> credit_account(ChainState& state, std::string_view address, std::uint64_t amount) {
  const TransparentAccount* found = state.accounts.find(address);
  TransparentAccount account = found ? *found : TransparentAccount{};
  // A missing address is inserted at zero balance even when the addition then overflows.
  if (!found) state.accounts.insert_or_assign(std::string(address), account);
  const auto balance = checked_add(account.balance, amount);
  if (!balance) return fail("account overflow");
  account.balance = *balance;
  // Stored before the cap test, so a balance above the cap stays in the state when the error
  // returns.
  state.accounts.insert_or_assign(std::string(address), account);
  if (*balance > MAX_SUPPLY_ATOMS) return fail("account exceeds cap");
  return {};
}

Result<void> check_supply_conservation(const ChainState& state) {
  wide total = state.pool.pool_value;
  state.accounts.for_each([&](const std::string&, const TransparentAccount& a) { total += a.balance; });
  for (const auto& [height, payouts] : state.pending_payouts) {
    for (const auto& p : payouts) total += p.amount;
  }
  // Pool, accounts and pending payouts must add up to exactly what was issued.
  if (state.issued > MAX_SUPPLY_ATOMS || total != state.issued) return fail("total supply conservation failed");
  return {};
}

}  // namespace zuv

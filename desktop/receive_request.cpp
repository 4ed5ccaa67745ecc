// receive: the current (or next) shielded address as a payment request and its QR code.
#include <limits>

#include "core/consensus/consensus_constants.hpp"
#include "desktop/messages.hpp"
#include "desktop/payment_request.hpp"
#include "desktop/qr_svg.hpp"
#include "desktop/requests.hpp"
#include "wallet/account.hpp"

namespace zuv::desktop {

Result<JsonValue> receive_request(const WalletContext& context, const ReceiveRequest& request) {
  // Held to the end, so two "next" requests move the index by exactly two
  // and each answers with its own.
  auto inner = context.state->lock();
  if (!inner) return fail(damaged_state_error());
  WalletInner& state = **inner;
  if (!state.session) return fail(std::string(messages::kLocked));
  UnlockedSession& session = *state.session;
  if (request.next) {
    if (session.address_index == std::numeric_limits<std::uint32_t>::max()) {
      return fail(std::string(messages::kAddressIndexLimit));
    }
    ++session.address_index;  // stays moved even if a later step fails
  }
  session.last_activity = context.seam.now();

  auto account = wallet::Account::from_keys(session.keys, session.account);
  if (!account) return fail(account.error());
  const std::string address = account->shielded_address(session.address_index);
  if (request.amount_atoms && (*request.amount_atoms == 0 || *request.amount_atoms > MAX_SUPPLY_ATOMS)) {
    return fail(std::string(messages::kBadAmount));
  }
  const std::string text = write_payment_request(address, request.amount_atoms);
  auto svg = qr_svg(text);
  if (!svg) return fail(svg.error());

  JsonValue reply = JsonValue::object();
  reply.set("address", address);
  reply.set("address_index", session.address_index);
  reply.set("qr_svg", std::move(*svg));
  reply.set("request", text);
  return reply;
}

}  // namespace zuv::desktop

/*
 * Speaks to a node over HTTP for the wallet's two requests. fetch_chain GETs /chain with a bounded
 * body, parses it as a list of blocks and replays it. submit_transaction checks a transaction,
 * POSTs its JSON to /transactions and parses the reply. Each call resolves the endpoint from the
 * node URL first and builds its own HttpClient, so nothing is kept between calls.
 */
#include "wallet/node_client.hpp"

#include "core/chain.hpp"
#include "core/json_writer.hpp"
#include "core/record_reader.hpp"
#include "wallet/http_client.hpp"
#include "wallet/node_url.hpp"

namespace zuv::wallet {

Result<FetchedChain> fetch_chain(std::string_view node_url, std::string_view token) {
  auto url = node_endpoint(node_url, "/chain");
  if (!url) return fail(url.error());
  auto client = HttpClient::create();
  if (!client) return fail(client.error());
  auto blocks = get_json_limited(*client, *url, token, [](std::string_view body) -> Result<std::vector<Block>> {
    auto list = read_block_list_json(body);
    if (!list) return fail(list.error().text());
    return std::move(*list);
  });
  if (!blocks) return fail(blocks.error());
  auto state = replay_chain(*blocks);
  if (!state) return fail(state.error());
  // decoded_actions stays empty here, so the scan decrypts each transaction's bundle itself.
  return FetchedChain{std::move(*blocks), std::move(*state)};
}

Result<JsonValue> submit_transaction(std::string_view node_url, std::string_view token,
                                     const Transaction& transaction, const TransactionCheck& check) {
  auto url = node_endpoint(node_url, "/transactions");
  if (!url) return fail(url.error());
  // The check runs before any client is built, so a refused transaction sends nothing.
  if (auto ok = check(transaction); !ok) return fail(ok.error());
  auto client = HttpClient::create();
  if (!client) return fail(client.error());
  auto response = client->post_json(*url, token, transaction_json(transaction), kMaxReplyBytes);
  if (!response) return fail(response.error());
  // Any status outside 200..299 fails with its code and reason phrase before the size flag or the
  // body are looked at.
  if (response->status < 200 || response->status > 299) {
    return fail("node rejected transaction (HTTP " + std::to_string(response->status) + " " +
                std::string(http_reason_phrase(response->status)) + ")");
  }
  // A reply past its bound is never parsed.
  auto decode_error = [](std::string cause) {
    // Both decoding failures below carry this one message, with the specific cause attached
    // beneath it.
    Error e("error decoding response body");
    e.causes.push_back(std::move(cause));
    return e;
  };
  if (response->over_limit) return fail(decode_error("response too large"));
  auto reply = read_json_value(response->body);
  if (!reply) return fail(decode_error(reply.error().text()));
  return std::move(*reply);
}

}  // namespace zuv::wallet

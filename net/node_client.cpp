#include "net/node_client.hpp"

#include "core/json/json_writer.hpp"
#include "core/json/record_reader.hpp"
#include "net/node_url.hpp"

namespace zuv::net {
namespace {

// The generic download's reader for one record type: the JSON reader's
// message, with its position, is the error.
template <class T, class Read>
auto reading(Read read) {
  return [read](std::string_view body) -> Result<T> {
    auto value = read(body, JsonSource::bytes);
    if (!value) return fail(value.error().text());
    return std::move(*value);
  };
}

Error decode_error(std::string cause) {
  Error e("error decoding response body");
  e.causes.push_back(std::move(cause));
  return e;
}

}  // namespace

NodeClient::NodeClient(std::string url, SecretBytes token, HttpClient http)
    : url_(std::move(url)), token_(std::move(token)), http_(std::move(http)) {}

Result<NodeClient> NodeClient::create(std::string node_url, std::string_view token, HttpClientOptions options) {
  auto http = HttpClient::create(options);
  if (!http) return fail(http.error());
  return NodeClient(std::move(node_url), SecretBytes(token), std::move(*http));
}

Result<std::string> NodeClient::endpoint(std::string_view route) const { return node_endpoint(url_, route); }

Result<JsonValue> NodeClient::status() {
  auto url = endpoint("/status");
  if (!url) return fail(url.error());
  return get_json_limited(http_, *url, token_.view(), reading<JsonValue>(read_json_value));
}

Result<std::vector<Block>> NodeClient::chain() {
  auto url = endpoint("/chain");
  if (!url) return fail(url.error());
  return get_json_limited(http_, *url, token_.view(),
                          reading<std::vector<Block>>(read_record_json<std::vector<Block>>));
}

Result<std::vector<Transaction>> NodeClient::mempool() {
  auto url = endpoint("/mempool");
  if (!url) return fail(url.error());
  return get_json_limited(http_, *url, token_.view(),
                          reading<std::vector<Transaction>>(read_record_json<std::vector<Transaction>>));
}

Result<Block> NodeClient::block_template(std::string_view miner) {
  auto url = endpoint("/template/" + std::string(miner));
  if (!url) return fail(url.error());
  return get_json_limited(http_, *url, token_.view(), reading<Block>(read_record_json<Block>));
}

Result<bool> NodeClient::post_block(const Block& block) {
  auto answer = post_block_answer(block);
  if (!answer) return fail(answer.error());
  return *answer == BlockAnswer::accepted;
}

Result<NodeClient::BlockAnswer> NodeClient::post_block_answer(const Block& block) {
  auto url = endpoint("/blocks");
  if (!url) return fail(url.error());
  auto reply = http_.post_json(*url, token_.view(), block_json(block), kMaxReplyBytes);
  if (!reply) return fail(reply.error());
  if (reply->status == 503) return BlockAnswer::busy;
  if (reply->status < 200 || reply->status > 299) return BlockAnswer::not_accepted;
  if (reply->over_limit) return fail("response too large");
  auto value = read_json_value(reply->body);
  if (!value) return fail(value.error().text());
  const JsonValue* accepted = value->find("accepted");
  const bool yes = accepted != nullptr && accepted->as_bool() != nullptr && *accepted->as_bool();
  return yes ? BlockAnswer::accepted : BlockAnswer::not_accepted;
}

Result<JsonValue> NodeClient::post_transaction(const Transaction& transaction) {
  auto url = endpoint("/transactions");
  if (!url) return fail(url.error());
  auto reply = http_.post_json(*url, token_.view(), transaction_json(transaction), kMaxReplyBytes);
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return fail("node rejected transaction (HTTP " + std::to_string(reply->status) + " " +
                std::string(http_reason_phrase(reply->status)) + ")");
  }
  // A reply past its bound is never parsed.
  if (reply->over_limit) return fail(decode_error("response too large"));
  auto value = read_json_value(reply->body);
  if (!value) return fail(decode_error(value.error().text()));
  return std::move(*value);
}

}  // namespace zuv::net

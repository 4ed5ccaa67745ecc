#pragma once
// The one client of a node's HTTP API, for the miner, the peer loop and the
// wallet: each request checks the node URL first (nothing goes out for a
// refused one), goes to the URL's origin followed by its route with the
// bearer token, reads the reply through its bound and gives a typed record.
// The node's side of these requests is the route table in node/routes.cpp.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "core/json/json_value.hpp"
#include "core/records/records.hpp"
#include "net/http_client.hpp"

namespace zuv::net {

class NodeClient {
 public:
  // Sets up the HTTP client (a "builder error" when it cannot be). The URL
  // is kept as given and checked by every request.
  static Result<NodeClient> create(std::string node_url, std::string_view token, HttpClientOptions options = {});

  const std::string& url() const { return url_; }

  // GET /status: the node's status report.
  Result<JsonValue> status();
  // GET /chain: the whole chain, genesis first (at most 32 MiB).
  Result<std::vector<Block>> chain();
  // GET /mempool: the pooled transactions in admission order.
  Result<std::vector<Transaction>> mempool();
  // GET /template/<miner>: the next block to search a nonce for.
  Result<Block> block_template(std::string_view miner);

  // POST /blocks with the block's compact JSON. True when the node answered
  // 2xx with "accepted": true; false for a refusal status or any other
  // answer. A reply past 1 MiB is "response too large"; one that is not
  // JSON gives the reader's message.
  Result<bool> post_block(const Block& block);
  // The same post, telling a busy node (503: it could not take the block
  // now, and may later) from one that did not accept it.
  enum class BlockAnswer { accepted, not_accepted, busy };
  Result<BlockAnswer> post_block_answer(const Block& block);
  // POST /transactions with the transaction's compact JSON; the node's reply
  // unchanged. A status outside 2xx is "node rejected transaction (HTTP 400
  // Bad Request)" and the like; a reply past 1 MiB or not JSON is "error
  // decoding response body" with the reason as its cause.
  Result<JsonValue> post_transaction(const Transaction& transaction);

  // Of the last request: the status of its answer (0 when none came; 503 is
  // a busy node) and, when none came, why (`dropped`: the node reset or
  // closed the connection before any byte of an answer, as it does to make
  // room; `refused`: nothing listens).
  long last_status() const { return http_.last_status(); }
  SendFailure last_send_failure() const { return http_.last_send_failure(); }

 private:
  NodeClient(std::string url, SecretBytes token, HttpClient http);
  Result<std::string> endpoint(std::string_view route) const;

  std::string url_;
  SecretBytes token_;
  HttpClient http_;
};

}  // namespace zuv::net

#include "node/routes.hpp"

#include <algorithm>
#include <atomic>

#include "core/consensus/block_id.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/encoding/transparent_address.hpp"
#include "core/json/body_reader.hpp"
#include "node/explorer_page.hpp"
#include "node/status.hpp"

namespace zuv::node {

namespace {

constexpr std::size_t kTemplateTransactions = 8;

Reply page_reply() { return Reply{200, std::string(kHtmlType), std::string(explorer_page_html()), {}}; }

// A JSON value built from the newest published view; no lock is taken, so
// a read never waits for a commit or a mempool admission.
template <class Build>
Outcome with_view(const NodeContext& ctx, Build&& build) {
  if (ctx.state->damaged()) return CloseConnection{};  // a damaged state is never read
  const std::shared_ptr<const NodeView> view = ctx.view->get();
  auto built = build(*view);
  if (!built) return error_reply(built.error());
  return json_reply(*built);
}

// A JSON body that depends on the view alone: built by the first request
// that meets the view and shared by the rest.
template <class Pick, class Build>
Outcome with_view_body(const NodeContext& ctx, Pick&& pick, Build&& build) {
  if (ctx.state->damaged()) return CloseConnection{};
  const std::shared_ptr<const NodeView> view = ctx.view->get();
  const Result<std::string>& body = pick(view->replies).get([&]() -> Result<std::string> {
    auto built = build(*view);
    if (!built) return fail(built.error());
    return built->dump();
  });
  if (!body) return error_reply(body.error());
  return Reply{200, std::string(kJsonType), *body, {}};
}

Outcome handle_status(const NodeContext& ctx) {
  if (ctx.state->damaged()) return CloseConnection{};
  const std::shared_ptr<const NodeView> view = ctx.view->get();
  const StatusText& text = view->replies.status.get([&] { return status_text(*view); });
  const std::uint64_t now = unix_now();
  std::uint64_t connected = 0;
  {
    std::lock_guard lock(ctx.peer_seen->mutex);
    connected = count_connected_peers(ctx.peer_seen->times, now);
  }
  return Reply{200, std::string(kJsonType),
               status_body(text, static_cast<std::uint64_t>(ctx.peers->size()), connected), {}};
}

Outcome handle_account(const NodeContext& ctx, const std::string& address) {
  if (auto r = parse_transparent_address_v2(address); !r) return error_reply(r.error());
  return with_view(ctx, [&](const NodeView& v) -> Result<JsonValue> { return account_info(v, address); });
}

Outcome handle_template(const NodeContext& ctx, const std::string& miner) {
  return with_view(ctx, [&](const NodeView& v) -> Result<JsonValue> {
    const std::size_t n = std::min(kTemplateTransactions, v.mempool.size());
    std::vector<Transaction> prefix;
    prefix.reserve(n);
    for (std::size_t i = 0; i < n; ++i) prefix.push_back(*v.mempool[i]);
    auto block = next_block_template(v.chain, miner, std::move(prefix), unix_now());
    if (!block) return fail(block.error());
    return block_to_json_value(*block);
  });
}

Outcome handle_chain(const NodeContext& ctx) {
  return with_view_body(ctx, [](const ViewReplies& r) -> auto& { return r.chain; }, [](const NodeView& v) -> Result<JsonValue> {
    JsonValue out = JsonValue::array();
    for (const Block& b : v.chain) {
      auto value = block_to_json_value(b);
      if (!value) return fail(value.error());
      out.push(std::move(*value));
    }
    return out;
  });
}

// The stateless check (signatures, proof) runs with no lock held, so a flood
// of costly refusals never holds up a block or another transaction; the lock
// covers only the rules that need the state, which run in their usual order
// around the check's verdict. A refusal by a rule that comes before the
// check costs no verifier run, and a body whose check failed before is
// refused again without one.
Outcome handle_submit_transaction(const NodeContext& ctx, RefusedTransactions::Key body_key, Transaction transaction) {
  return BlockingJob([state = ctx.state, refused = ctx.refused, body_key,
                      transaction = std::move(transaction)]() mutable -> Reply {
    std::string id = transaction_id(transaction);
    Result<void> verdict;
    if (auto remembered = refused->find(body_key)) {
      verdict = std::unexpected(std::move(*remembered));
    } else {
      std::optional<Error> early;
      TransactionCheck check;
      {
        auto locked = state->lock_or_throw(kStatePoisoned);
        early = refusal_before_check(*locked, transaction, id);
        if (!early) check = locked->check;
      }
      if (early) return error_reply(*early);
      verdict = check(transaction);
      if (!verdict) refused->remember(body_key, verdict.error());
    }
    // The state may have moved on meanwhile: every rule runs again.
    Result<void> admitted;
    {
      auto locked = state->lock_or_throw(kStatePoisoned);
      admitted = add_checked_to_mempool(*locked, std::move(transaction), id, verdict);
    }
    if (!admitted) return error_reply(admitted.error());
    JsonValue out = JsonValue::object();
    out.set("accepted", true);
    out.set("id", id);
    return json_reply(out);
  });
}

std::atomic<std::uint64_t> proof_of_work_hashes{0};

// The proof of work of a block whose compact JSON `facts` kept.
bool proof_of_work_holds(const Block& block, const BlockFacts& facts) {
  if (difficulty_in_range(block.difficulty)) proof_of_work_hashes.fetch_add(1, std::memory_order_relaxed);
  std::string preimage(BLOCK_ID_TAG);
  preimage += facts.json;
  return proof_of_work_holds_over(block.difficulty, preimage);
}

// A posted block has pools of its own: transactions, however many, never
// make it wait for a thread or a place in the queue. The rules that come
// before its proof of work (height, parent, size, timestamp, difficulty)
// run first on the newest view, here and again in the job, which may start
// on a later chain: a block that fails one costs no hash and, refused here,
// no place in a queue. Its transactions'
// stateless checks run before the state lock, as a posted transaction's do,
// and the lock covers only the rules that need the state, each verdict
// standing where its check would run, so the answer is the one the check
// under the lock would give. A block whose every transaction is known valid
// (a block built on this node's template) needs no verifier and goes to the
// priority pool; any other to the checking pool, so that blocks needing
// proofs checked never hold up the quick ones. A body refused for its proof
// of work or a transaction's own check is remembered and refused again with
// neither run.
Outcome handle_submit_block(const NodeContext& ctx, RefusedBlocks::Key body_key, Block block) {
  // What the block shows of itself is worked out once: the one writing of
  // its JSON gives its id, its transactions' ids and the row the store
  // keeps. Its proof of work is left to the job's thread.
  BlockFacts facts = examine_block(block, {.proof_of_work = false, .keep_json = true});
  const std::shared_ptr<const NodeView> seen = ctx.view->get();
  // A damaged state is never read: the job meets it under the lock.
  if (!ctx.state->damaged()) {
    if (auto early = refusal_before_proof_of_work(*seen, block, facts)) return error_reply(*early);
  }
  std::optional<BlockRefusal> remembered = ctx.refused_blocks->find(body_key);
  const std::vector<bool> known = known_valid(*seen, facts.transaction_ids, true);
  const bool quick = remembered || std::all_of(known.begin(), known.end(), [](bool k) { return k; });
  BlockingJob job = [state = ctx.state, view = ctx.view, refused = ctx.refused, refused_blocks = ctx.refused_blocks,
                     body_key, remembered = std::move(remembered), block = std::move(block),
                     facts = std::move(facts)]() mutable -> Reply {
    TransactionVerdicts verdicts(block.transactions.size());
    if (remembered) {
      facts.proof_of_work = remembered->proof_of_work;
      for (std::size_t i = 0; i < remembered->failing && i < verdicts.size(); ++i) verdicts[i] = Result<void>{};
      if (remembered->proof_of_work && remembered->failing < verdicts.size()) {
        verdicts[remembered->failing] = std::unexpected(remembered->refusal);
      }
    } else {
      if (!state->damaged()) {
        if (auto early = refusal_before_proof_of_work(*view->get(), block, facts)) return error_reply(*early);
      }
      facts.proof_of_work = proof_of_work_holds(block, facts);
      if (!*facts.proof_of_work) {
        refused_blocks->remember(body_key, BlockRefusal{});
      } else if (!block.transactions.empty()) {
        TransactionCheck check;
        {
          auto locked = state->lock_or_throw(kStatePoisoned);
          check = locked->check;
        }
        const std::shared_ptr<const NodeView> now = view->get();
        const auto known_now = known_valid(*now, facts.transaction_ids, is_default_transaction_check(check));
        verdicts = check_posted_transactions(*now, block, facts, known_now, check, *refused);
        for (std::size_t i = 0; i < verdicts.size() && verdicts[i]; ++i) {
          if (!*verdicts[i]) {
            refused_blocks->remember(body_key, BlockRefusal{true, i, verdicts[i]->error()});
            break;
          }
        }
      }
    }
    Result<bool> accepted;
    {
      auto locked = state->lock_or_throw(kStatePoisoned);
      accepted = submit_block(*locked, std::move(block), std::move(facts), verdicts);
    }
    if (!accepted) return error_reply(accepted.error());
    JsonValue out = JsonValue::object();
    out.set("accepted", *accepted);
    return json_reply(out);
  };
  if (quick) return PriorityJob{std::move(job)};
  return CheckingJob{std::move(job)};
}

bool authorized(const NodeContext& ctx, const RequestView& v) { return bearer_token_matches(v.request, *ctx.token); }

}  // namespace

std::uint64_t posted_block_proof_of_work_hashes() { return proof_of_work_hashes.load(std::memory_order_relaxed); }

Reply json_reply(const JsonValue& value, unsigned status) {
  return Reply{status, std::string(kJsonType), value.dump(), {}};
}

Reply error_reply(const Error& error) {
  JsonValue body = JsonValue::object();
  body.set("error", error.message);
  return json_reply(body, 400);
}

Reply unauthorized_reply() {
  JsonValue body = JsonValue::object();
  body.set("error", "unauthorized");
  return json_reply(body, 401);
}

std::shared_ptr<Router> build_node_router(const NodeContext& context) {
  auto r = std::make_shared<Router>();
  using V = const RequestView&;
  const auto get = http::verb::get;
  const auto post = http::verb::post;
  r->add({get, "/", BodyUse::none, [](V) -> Outcome { return page_reply(); }});
  r->add({get, "/explorer", BodyUse::none, [](V) -> Outcome { return page_reply(); }});
  r->add({get, "/status", BodyUse::none, [context](V) { return handle_status(context); }});
  r->add({get, "/blocks", BodyUse::none, [context](V) {
            return with_view_body(
                context, [](const ViewReplies& r) -> auto& { return r.blocks; },
                [](const NodeView& v) -> Result<JsonValue> { return collect_recent_summaries(v.chain, kRecentBlockCount); });
          }});
  r->add({get, "/account/{address}", BodyUse::none, [context](V v) { return handle_account(context, v.param); }});
  r->add({get, "/chain", BodyUse::none, [context](V v) -> Outcome {
            if (!authorized(context, v)) return unauthorized_reply();
            return handle_chain(context);
          }});
  r->add({get, "/mempool", BodyUse::none, [context](V v) -> Outcome {
            if (!authorized(context, v)) return unauthorized_reply();
            return with_view_body(context, [](const ViewReplies& r) -> auto& { return r.mempool; },
                                  [](const NodeView& v) -> Result<JsonValue> {
              JsonValue out = JsonValue::array();
              for (const auto& t : v.mempool) {
                auto value = transaction_to_json_value(*t);
                if (!value) return fail(value.error());
                out.push(std::move(*value));
              }
              return out;
            });
          }});
  r->add({get, "/template/{miner}", BodyUse::none, [context](V v) -> Outcome {
            if (!authorized(context, v)) return unauthorized_reply();
            return handle_template(context, v.param);
          }});
  r->add({post, "/transactions", BodyUse::json, [context](V v) -> Outcome {
            auto transaction = read_transaction_body(content_type_of(v.request), v.request.body());
            if (!transaction) return refusal_reply(transaction.error());
            if (!authorized(context, v)) return unauthorized_reply();
            return handle_submit_transaction(context, RefusedTransactions::key_of(v.request.body()),
                                             std::move(*transaction));
          }});
  r->add({post, "/blocks", BodyUse::json, [context](V v) -> Outcome {
            auto block = read_block_body(content_type_of(v.request), v.request.body());
            if (!block) return refusal_reply(block.error());
            if (!authorized(context, v)) return unauthorized_reply();
            return handle_submit_block(context, RefusedBlocks::key_of(v.request.body()), std::move(*block));
          }});
  return r;
}

}  // namespace zuv::node

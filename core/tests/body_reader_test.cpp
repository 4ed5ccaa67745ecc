/*
 * Tests the reader that turns an HTTP request body into a Block or a Transaction, or into a
 * refusal made of an HTTP status and a text. Each case builds a valid record, writes it as JSON,
 * edits the text with replace_nth and sends it through refusal_of. refusal_of folds success and
 * refusal into one comparable BodyRefusal. A refusal's text is checked for its status, its value
 * path (such as transactions[0].operation.type), its message and a trailing line and column.
 * Further tests cover the media-type check, which runs before any parsing, the size limit and the
 * text form of value paths.
 */
#include "core/json/body_reader.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"

namespace zuv {
namespace {

constexpr std::string_view kJson = "application/json";
// Prefix for bodies that are well-formed JSON but do not fit the record's shape; the cases pair it
// with status 422.
const std::string k422 = "Failed to deserialize the JSON body into the target type: ";
// Prefix for text that is not well-formed JSON, paired with status 400; in both kinds the path and
// message follow the prefix, then the position suffix.
const std::string k400 = "Failed to parse the request body as JSON: ";

// The three actions differ only in their nullifiers nf1, nf2 and nf3, so a case can aim at one
// action by replacing its quoted nullifier. The operation is private, and its JSON form
// {"type":"private"} is the text many cases swap out.
Transaction three_action_transaction() {
  Transaction t;
  t.network = "zuv-shielded-devnet-2";
  t.operation = Operation::Private{};
  t.fee = 10;
  t.salt = "00";
  t.bundle.effects.anchor = "aa";
  t.bundle.effects.value_balance = 10;
  for (char c : {'1', '2', '3'}) {
    t.bundle.effects.actions.push_back({std::string("nf") + c, "rk", "cm", "epk", "ct", "out", "cv"});
  }
  t.bundle.proof = "pf";
  t.bundle.binding_signature = "bs";
  t.bundle.spend_signatures = {"s1", "s2", "s3"};
  t.transparent_signature = "";
  return t;
}

// The genesis block with two copies of the transaction, so every transaction key appears twice in
// the block's JSON and replace_nth can reach the first or the second transaction by occurrence
// number.
Block two_transaction_block() {
  Block b = genesis_block();
  b.transactions = {three_action_transaction(), three_action_transaction()};
  return b;
}

// `text` with the n-th (from 0) occurrence of `from` replaced by `to`.
std::string replace_nth(std::string text, const std::string& from, const std::string& to, int n = 0) {
  // Finds the first match, then steps past the previous match n times; for example, n = 1 on a
  // block skips the first transaction's "fee":10, and the edit lands in the second transaction. A
  // search that ends at npos fails the test through EXPECT_NE and is not applied.
  std::size_t at = text.find(from);
  for (int i = 0; i < n; ++i) at = text.find(from, at + from.size());
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

enum class Body { block, transaction };

// Success becomes status 0 with "ok " plus the record written back as JSON. Accepted bodies then
// compare by their re-serialized form, and a wrong acceptance shows up as a status mismatch
// against the expected 4xx.
BodyRefusal refusal_of(Body kind, std::optional<std::string_view> content_type, std::string_view body,
                       std::size_t limit = REQUEST_BODY_LIMIT) {
  if (kind == Body::block) {
    auto read = read_block_body(content_type, body, limit);
    return read ? BodyRefusal{0, "ok " + block_json(*read)} : read.error();
  }
  auto read = read_transaction_body(content_type, body, limit);
  return read ? BodyRefusal{0, "ok " + transaction_json(*read)} : read.error();
}

// One row of the refusal table: `why` labels failures, `kind` picks the reader, and `status` is
// the expected HTTP status.
struct BodyCase {
  const char* why;
  Body kind;
  std::string body;
  std::uint16_t status;
  std::string text;  // the refusal's text without its position suffix
};

TEST(BodyReaderTest, RefusalsCarryStatusPathAndMessage) {
  const std::string tx = transaction_json(three_action_transaction());
  const std::string block = block_json(two_transaction_block());
  // replace_nth defaults to the first occurrence, so in a block these edits hit only the first
  // transaction, which is why the expected paths start with transactions[0].
  const std::string private_op = R"({"type":"private"})";
  const std::string burn = R"({"type":"burn"})";
  const std::string variants = ", expected one of `shield`, `private`, `unshield`";
  const std::string tx_keys =
      ", expected one of `network`, `operation`, `fee`, `salt`, `bundle`, `transparent_signature`";
  // Head of the effects object up to the opening bracket of its actions. The array-form cases
  // replace it with an array and then a new key "x" whose value becomes the old actions array, so
  // the brackets after the edit still pair up and the refusal concerns effects alone.
  const std::string effects = R"("effects":{"anchor":"aa","value_balance":10,"actions":)";

  // A path ending in "?" marks a syntax error after a member whose key was not yet read; for
  // example, a missing comma after the second transaction's fee gives transactions[1].?. A private
  // operation buffers members it does not know, yet syntax errors inside that buffer still report
  // their path with 400.
  const std::vector<BodyCase> cases = {
      {"top-level missing key has no path", Body::transaction, replace_nth(tx, R"("fee":10,)", ""), 422,
       k422 + "missing field `fee`"},
      {"unknown variant in a block", Body::block, replace_nth(block, private_op, burn), 422,
       k422 + "transactions[0].operation.type: unknown variant `burn`" + variants},
      {"unknown variant, array form", Body::block, replace_nth(block, private_op, R"(["burn"])"), 422,
       k422 + "transactions[0].operation[0]: unknown variant `burn`" + variants},
      {"tag of the wrong kind", Body::transaction, replace_nth(tx, private_op, R"({"type":null})"), 422,
       k422 + "operation.type: invalid type: null, expected variant identifier"},
      {"shield lacking amount", Body::transaction,
       replace_nth(tx, private_op, R"({"type":"shield","public_key":"k","nonce":1})"), 422,
       k422 + "operation: missing field `amount`"},
      {"shield with an extra member", Body::transaction,
       replace_nth(tx, private_op, R"({"type":"shield","public_key":"k","nonce":1,"amount":2,"x":0})"), 422,
       k422 + "operation: unknown field `x`, expected one of `public_key`, `nonce`, `amount`"},
      {"shield member of the wrong kind", Body::transaction,
       replace_nth(tx, private_op, R"({"type":"shield","public_key":"k","nonce":"1","amount":2})"), 422,
       k422 + "operation: invalid type: string \"1\", expected u64"},
      {"repeated tag", Body::transaction, replace_nth(tx, private_op, R"({"type":"private","type":"private"})"),
       422, k422 + "operation: duplicate field `type`"},
      {"missing tag", Body::transaction, replace_nth(tx, private_op, R"({"x":1})"), 422,
       k422 + "operation: missing field `type`"},
      {"syntax inside a buffered member", Body::transaction,
       replace_nth(tx, private_op, R"({"type":"private","x":[1,tru]})"), 400, k400 + "operation.x[1]: expected ident"},
      {"syntax between buffered members", Body::transaction,
       replace_nth(tx, private_op, R"({"type":"private","x":1 "y":2})"), 400,
       k400 + "operation.?: expected `,` or `}`"},
      {"third nullifier a number", Body::transaction, replace_nth(tx, R"("nf3")", "5"), 422,
       k422 + "bundle.effects.actions[2].nullifier: invalid type: integer `5`, expected a string"},
      {"nullifier path inside a block", Body::block, replace_nth(block, R"("nf3")", "5"), 422,
       k422 + "transactions[0].bundle.effects.actions[2].nullifier: invalid type: integer `5`, expected a string"},
      {"extra top-level key", Body::transaction, replace_nth(tx, R"("fee":10,)", R"("fee":10,"memo":"",)"), 422,
       k422 + "memo: unknown field `memo`" + tx_keys},
      {"extra key in the bundle", Body::transaction, replace_nth(tx, R"("proof")", R"("memo":1,"proof")"), 422,
       k422 + "bundle.memo: unknown field `memo`, expected one of `effects`, `proof`, `binding_signature`, "
              "`spend_signatures`"},
      {"repeated top-level key", Body::transaction, replace_nth(tx, R"("fee":10,)", R"("fee":10,"fee":10,)"), 422,
       k422 + "duplicate field `fee`"},
      {"repeated key in a block's transaction", Body::block,
       replace_nth(block, R"("fee":10,)", R"("fee":10,"fee":10,)"), 422,
       k422 + "transactions[0]: duplicate field `fee`"},
      {"missing comma at the top", Body::transaction, replace_nth(tx, R"("fee":10,)", R"("fee":10 )"), 400,
       k400 + "expected `,` or `}`"},
      {"missing comma in the second transaction", Body::block,
       replace_nth(block, R"("fee":10,)", R"("fee":10 )", 1), 400, k400 + "transactions[1].?: expected `,` or `}`"},
      {"key that is no string", Body::block, replace_nth(block, R"("fee":10,)", R"("fee":10,7:1,)", 1), 400,
       k400 + "transactions[1].?: key must be a string"},
      {"unterminated key", Body::transaction, R"({"network":"n","fe)", 400,
       k400 + "EOF while parsing a string"},
      {"missing colon", Body::transaction, replace_nth(tx, R"("fee":10)", R"("fee" 10)"), 400,
       k400 + "fee: expected `:`"},
      {"trailing comma in the transactions", Body::block, block.substr(0, block.size() - 2) + ",]}", 400,
       k400 + "transactions[2]: trailing comma"},
      {"missing comma in the transactions", Body::block, replace_nth(block, R"(},{"network")", R"(} {"network")"), 400,
       k400 + "transactions[1]: expected `,` or `]`"},
      {"effects of four values", Body::transaction,
       replace_nth(tx, effects + "[", R"("effects":["aa",10,[],1],"x":[)"), 400,
       k400 + "bundle.effects: trailing characters"},
      {"effects of two values", Body::transaction, replace_nth(tx, effects + "[", R"("effects":["aa",10],"x":[)"),
       422, k422 + "bundle.effects: invalid length 2, expected struct BundleEffects with 3 elements"},
      {"value of effects array form", Body::transaction,
       replace_nth(tx, effects + "[", R"("effects":["aa",10.5,[]],"x":[)"), 422,
       k422 + "bundle.effects[1]: invalid type: floating point `10.5`, expected i64"},
      {"dotted unknown key", Body::transaction, replace_nth(tx, R"("fee":10,)", R"("fee":10,"a.b":1,)"), 422,
       k422 + "a.b: unknown field `a.b`" + tx_keys},
      {"escaped unknown key is decoded", Body::transaction,
       replace_nth(tx, R"("fee":10,)", R"("fee":10,"q\"\u00e9":1,)"), 422,
       k422 + "q\"\xC3\xA9: unknown field `q\"\xC3\xA9`" + tx_keys},
      {"junk after the block", Body::block, block + "\nx", 400, k400 + "trailing characters"},
      {"empty body", Body::block, "", 400, k400 + "EOF while parsing a value"},
      {"null body", Body::block, "null", 422, k422 + "invalid type: null, expected struct Block"},
      {"invalid UTF-8 in a string", Body::block, replace_nth(block, R"("nf2")", "\"nf\xFF\""), 400,
       k400 + "transactions[0].bundle.effects.actions[1].nullifier: invalid unicode code point"},
      {"array-form block with a bad parent", Body::block, R"(["n",2,0,7,1,1,0,"",0,[]])", 422,
       k422 + "[3]: invalid type: integer `7`, expected a string"},
      {"array-form block with eleven values", Body::block, R"(["n",2,0,"p",1,1,0,"",0,[],1])", 400,
       k400 + "trailing characters"},
      {"array-form block ending early", Body::block, R"(["n",2,0,"p",1,1,0,"",0])", 422,
       k422 + "invalid length 9, expected struct Block with 10 elements"},
      {"array-form block missing a comma", Body::block, R"(["n",2 0])", 400, k400 + "[2]: expected `,` or `]`"},
      {"nesting too deep in a buffered member", Body::transaction,
       replace_nth(tx, private_op, R"({"type":"private","x":)" + std::string(200, '[')), 400,
       k400 + "operation.x" + [] {
         // The expected path repeats [0] 125 times, fewer than the 200 brackets in the body, so
         // the depth limit and not the end of input stops the parse.
         std::string p;
         for (int i = 0; i < 125; ++i) p += "[0]";
         return p;
       }() + ": recursion limit exceeded"},
  };
  // Line numbers start at 1 and columns may be 0; the anchored $ means nothing may follow the
  // suffix.
  const std::regex position(" at line [1-9][0-9]* column [0-9]+$");
  for (const auto& c : cases) {
    // Every case sends application/json, so only the body decides the outcome.
    const BodyRefusal got = refusal_of(c.kind, kJson, c.body);
    EXPECT_EQ(got.status, c.status) << c.why << ": " << got.text;
    // Keeps the substr calls below in range: substr(c.text.size()) would throw if the refusal were
    // shorter than the expected prefix.
    ASSERT_GE(got.text.size(), c.text.size()) << c.why << ": " << got.text;
    EXPECT_EQ(got.text.substr(0, c.text.size()), c.text) << c.why;
    EXPECT_TRUE(std::regex_match(got.text.substr(c.text.size()), position)) << c.why << ": " << got.text;
  }
}

// Accepted bodies must read back to the same record: trailing whitespace is allowed, extra and
// repeated non-tag members of a private operation are dropped, and the tag-array and positional
// array forms read as their object equivalents.
TEST(BodyReaderTest, AcceptedBodiesGiveTheRecord) {
  const Transaction t = three_action_transaction();
  Transaction shield = t;
  // Shield fields given in order as "k", 1, 2, the same values the array form ["shield","k",1,2]
  // lists after its tag.
  shield.operation = Operation::Shield{"k", 1, 2};
  const Block block = two_transaction_block();
  struct Case {
    const char* why;
    Body kind;
    std::string body;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"block", Body::block, block_json(block), block_json(block)},
      {"block and a line feed", Body::block, block_json(block) + "\r\n\t ", block_json(block)},
      {"transaction", Body::transaction, transaction_json(t), transaction_json(t)},
      {"private with extra members", Body::transaction,
       replace_nth(transaction_json(t), R"({"type":"private"})", R"({"x":1,"type":"private","x":[{}]})"),
       transaction_json(t)},
      {"shield in array form", Body::transaction,
       replace_nth(transaction_json(t), R"({"type":"private"})", R"(["shield","k",1,2])"), transaction_json(shield)},
      {"array-form block", Body::block, R"(["zuv-shielded-devnet-2",2,0,")" + std::string(64, '0') +
                                            R"(",1793210400,1,0,"",0,[]])",
       block_json(genesis_block())},
  };
  // Comparing the whole BodyRefusal checks status 0 and the re-serialized record at once.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(c.kind, kJson, c.body), (BodyRefusal{0, "ok " + c.record})) << c.why;
  }
}

// The check ignores case and surrounding whitespace and accepts the json subtype or any subtype
// ending in +json, with well-formed parameters. It refuses a parameter with no value, an
// unterminated quote, control or non-ASCII bytes, extra words and spaces inside the type.
TEST(BodyReaderTest, ContentTypeIsCheckedBeforeTheBody) {
  struct Case {
    std::optional<std::string_view> content_type;
    bool json;
  };
  const std::vector<Case> cases = {
      {"application/json", true},
      {"application/problem+json", true},
      {"APPLICATION/JSON", true},
      {"Application/Vnd.Zuv+JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\" ;q=1", true},
      {" application/json\t", true},
      {"text/json", false},
      {"text/plain", false},
      {std::nullopt, false},
      {"", false},
      {"application/", false},
      {"application", false},
      {"/json", false},
      {"application/jsonx", false},
      {"application/json+xml", false},
      {"application/json x", false},
      {"application/json; charset", false},
      {"application/json; charset=\"utf-8", false},
      {"application/json\x01", false},
      {"application/json\xC3\xA9", false},
      {"application /json", false},
  };
  // Exact refusal for any media type judged not JSON, compared as a whole below.
  const BodyRefusal unsupported{415, "Expected request with `Content-Type: application/json`"};
  for (const auto& c : cases) {
    const std::string shown(c.content_type.value_or("(none)"));
    EXPECT_EQ(refuse_content_type(c.content_type).has_value(), !c.json) << shown;
    // The media type is judged before the body: a broken body does not change the answer.
    const BodyRefusal got = refusal_of(Body::block, c.content_type, "{");
    // "{" alone is truncated JSON, so a media type judged JSON must get 400, never success and
    // never 415.
    if (c.json) {
      EXPECT_EQ(got.status, 400) << shown;
    } else {
      EXPECT_EQ(got, unsupported) << shown;
    }
  }
}

TEST(BodyReaderTest, BodySizeLimit) {
  const std::string block = block_json(genesis_block());
  // The limit is inclusive: a body of exactly `limit` bytes is read.
  EXPECT_EQ(refusal_of(Body::block, kJson, block, block.size()).status, 0);
  const BodyRefusal too_large{413, "Failed to buffer the request body: length limit exceeded"};
  // One byte over the limit gives 413 with the buffering message, not a parse error.
  EXPECT_EQ(refusal_of(Body::block, kJson, block, block.size() - 1), too_large);
  // Under the default limit, spaces alone would be an EOF error with 400, so the 413 shows that
  // size is judged before parsing.
  EXPECT_EQ(refusal_of(Body::block, kJson, std::string(REQUEST_BODY_LIMIT + 1, ' ')), too_large);
  // The standalone builders give the same refusal shape; a receive failure carries its reason
  // after the same prefix, with 400.
  EXPECT_EQ(body_too_large_refusal(), too_large);
  EXPECT_EQ(body_receive_refusal("connection reset"),
            (BodyRefusal{400, "Failed to buffer the request body: connection reset"}));
}

TEST(BodyReaderTest, PathTextForms) {
  using K = PathStep::Kind;
  struct Case {
    ValuePath path;
    std::string text;
  };
  // Keys join with dots, an index is bracketed with no dot before it, an unknown step prints as
  // "?", an empty path prints nothing, and a key holding a dot is printed as it stands, as in a.b.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{K::index, "", 3}}, "[3]"},
      {{{K::unknown, "", 0}}, "?"},
      {{{K::key, "transactions", 0}, {K::index, "", 1}, {K::unknown, "", 0}}, "transactions[1].?"},
      {{{K::key, "transactions", 0},
        {K::index, "", 0},
        {K::key, "bundle", 0},
        {K::key, "effects", 0},
        {K::key, "actions", 0},
        {K::index, "", 2},
        {K::key, "nullifier", 0}},
       "transactions[0].bundle.effects.actions[2].nullifier"},
      {{{K::key, "a.b", 0}}, "a.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(c.path), c.text);
}

}  // namespace
}  // namespace zuv

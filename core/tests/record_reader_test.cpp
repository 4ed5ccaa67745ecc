/*
 * Round-trips written records through read_record_json and pins the reader's refusal messages and
 * their positions. A small test-only parser turns the writers' compact text into a tree. The tree
 * is printed again in one of two layouts: every object's members reversed with white space between
 * tokens, or every object as an array of its values. Both layouts must read back equal to the
 * original. read_as runs one record reader over a JsonTextReader and then requires end of input,
 * returning "ok" with the record written again, or the error text that the table cases compare.
 */
#include "core/json/record_reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"

namespace zuv {
namespace {

// ---- a small rewriter of the writers' compact text, for the other layouts --

struct Node {
  char kind = 's';  // 'o' object, 'a' array, 's' scalar kept as written
  std::string raw;
  // Members keep their key as scanned, quotes and escapes included, in written order.
  std::vector<std::pair<std::string, Node>> members;
  std::vector<Node> elements;
};

// Returns the string token with its quotes. i starts on the opening quote and ends just past the
// closing one. A backslash skips the byte after it, so an escaped quote does not end the scan.
std::string scan_string(std::string_view s, std::size_t& i) {
  const std::size_t start = i++;
  while (s[i] != '"') i += s[i] == '\\' ? 2 : 1;
  ++i;
  return std::string(s.substr(start, i - start));
}

// Reads only the writers' compact output, which has no white space, and leaves i just past the
// value. Members and elements are read until a closing bracket, stepping over one comma before
// each.
Node parse_compact(std::string_view s, std::size_t& i) {
  Node n;
  if (s[i] == '{' || s[i] == '[') {
    const bool object = s[i] == '{';
    n.kind = object ? 'o' : 'a';
    ++i;
    while (s[i] != '}' && s[i] != ']') {
      if (s[i] == ',') ++i;
      if (object) {
        std::string key = scan_string(s, i);
        ++i;  // colon
        n.members.emplace_back(std::move(key), parse_compact(s, i));
      } else {
        n.elements.push_back(parse_compact(s, i));
      }
    }
    // Step past the closing bracket so the caller resumes at the next comma or bracket.
    ++i;
    return n;
  }
  if (s[i] == '"') {
    n.raw = scan_string(s, i);
    return n;
  }
  // Numbers and literals run until the next comma or closing bracket, or the end of the text.
  const std::size_t start = i;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  n.raw = std::string(s.substr(start, i - start));
  return n;
}

enum class Layout { reversed_members, array_form };

// Reversed: every object's members in reverse order, with tabs and CRLF line
// ends between the tokens. Array form: every object as the array of its
// values in written (declared) order.
std::string print(const Node& n, Layout layout) {
  // The gap is empty in array form, so that layout stays compact.
  const std::string gap = layout == Layout::reversed_members ? "\r\n\t" : "";
  if (n.kind == 's') return n.raw;
  std::string out;
  // Arrays, and every object in array form, print as arrays. Only one of elements and members is
  // non-empty, so the order of the two loops below never mixes them.
  if (n.kind == 'a' || layout == Layout::array_form) {
    out = "[" + gap;
    bool first = true;
    auto element = [&](const Node& e) {
      if (!first) out += "," + gap;
      first = false;
      out += print(e, layout);
    };
    for (const auto& e : n.elements) element(e);
    for (const auto& m : n.members) element(m.second);
    return out + gap + "]";
  }
  out = "{" + gap;
  // k runs from size-1 down to 0. The post-decrement in the condition stops before the unsigned
  // value wraps.
  for (std::size_t k = n.members.size(); k-- > 0;) {
    // The scanned key keeps its quotes, and a space and a tab surround the colon to test white
    // space there.
    out += n.members[k].first + " :\t" + print(n.members[k].second, layout);
    if (k > 0) out += "," + gap;
  }
  return out + gap + "}";
}

std::string relayout(std::string_view compact, Layout layout) {
  std::size_t i = 0;
  return print(parse_compact(compact, i), layout);
}

// ---- sample records --------------------------------------------------------

ActionEffects sample_action(char tag) {
  // The tag makes each action's seven strings distinct. For example, 'a' gives nfa, rka, cma and
  // so on.
  const std::string t(1, tag);
  return {"nf" + t, "rk" + t, "cm" + t, "epk" + t, "ct" + t, "out" + t, "cv" + t};
}

Transaction sample_transaction(Operation op, std::int64_t value_balance) {
  Transaction t;
  t.network = "zuv-shielded-devnet-2";
  t.operation = std::move(op);
  t.fee = 1000;
  // The length 10 keeps all the listed bytes: quote, backslash, slash, a control byte, tab and
  // newline. NUL is appended on its own because a literal handed over as const char* would end
  // there. UTF-8 bytes follow, and all of it must survive escaping and reading back.
  t.salt = std::string("s\"a\\l/t\x01\t\n", 10) + std::string(1, '\0') + "\xC3\xA9";
  t.bundle.effects.anchor = "anchor";
  t.bundle.effects.value_balance = value_balance;
  t.bundle.effects.actions = {sample_action('a'), sample_action('b')};
  t.bundle.proof = "proof";
  t.bundle.binding_signature = "binding";
  t.bundle.spend_signatures = {"sig0", "sig1"};
  // Only a shield carries a transparent signature. The other two keep it empty, which must still
  // read back as present.
  t.transparent_signature = t.operation.is_shield() ? "tsig" : "";
  return t;
}

// The three operation kinds carry extremes: the maximum nonce, and value_balance at both ends of
// int64_t.
std::vector<Transaction> sample_transactions() {
  return {
      sample_transaction(Operation::Shield{"PK", std::numeric_limits<std::uint64_t>::max(), 5}, -1005),
      sample_transaction(Operation::Private{}, std::numeric_limits<std::int64_t>::min()),
      sample_transaction(Operation::Unshield{"zuvdev2addr", 77}, std::numeric_limits<std::int64_t>::max()),
  };
}

Block sample_block() {
  Block b = genesis_block();
  b.version = std::numeric_limits<std::uint32_t>::max();
  b.height = 3;
  // A non-ASCII miner name checks that bytes above 0x7f read back unchanged.
  b.miner = "miner \u00e9";
  b.reward = 998'174'766;
  b.transactions = sample_transactions();
  return b;
}

TEST(RecordReaderTest, WrittenRecordsReadBackEqualInEveryLayout) {
  const Block block = sample_block();
  const std::string compact = block_json(block);
  for (Layout layout : {Layout::reversed_members, Layout::array_form}) {
    // The relaid text differs from the compact text in member order or shape, yet it must decode
    // to the same block.
    const std::string text = relayout(compact, layout);
    auto read = read_record_json<Block>(text);
    // On failure the message shows the error and the start of the relaid text.
    ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text.substr(0, 200);
    EXPECT_EQ(*read, block);
    // Reading does not keep the input layout: writing the block again gives the declared-order
    // compact text.
    EXPECT_EQ(block_json(*read), compact);  // written again in declared order
  }
  // An explicit JsonSource::text must also read the compact text back to the same block.
  auto same = read_record_json<Block>(compact, JsonSource::text);
  ASSERT_TRUE(same.has_value()) << same.error().text();
  EXPECT_EQ(*same, block);

  // The modified block appears twice, so the list holds equal records in a row after genesis.
  const std::vector<Block> chain = {genesis_block(), block, block};
  std::string list;
  write_block_list_json(list, chain);
  // A list of blocks must read back in compact form, array form and reversed form alike.
  for (const std::string& text : {list, relayout(list, Layout::array_form), relayout(list, Layout::reversed_members)}) {
    auto read = read_record_json<std::vector<Block>>(text);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, chain);
  }

  const auto transactions = sample_transactions();
  // The pool array is built by hand: write_transaction_json appends each record, with a comma
  // before every one after the first.
  std::string pool = "[";
  for (const auto& t : transactions) {
    // A size above 1 means something already follows the opening bracket.
    if (pool.size() > 1) pool += ",";
    write_transaction_json(pool, t);
  }
  pool += "]";
  for (const std::string& text : {pool, relayout(pool, Layout::array_form), relayout(pool, Layout::reversed_members)}) {
    auto read = read_record_json<std::vector<Transaction>>(text);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, transactions);
  }
  for (const auto& t : transactions) {
    // Each transaction is also read alone in array form, which includes its operation as an array
    // whose first element is the tag.
    auto read = read_record_json<Transaction>(relayout(transaction_json(t), Layout::array_form));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, t);
  }
}

TEST(RecordReaderTest, VaultReadsFromItsWrittenFileAndRefusesAMissingLine) {
  Vault v{1, "zuv-devnet-1", "zuvdev1abc", "0A0b", "C0ffee", "DEAD"};
  std::string file;
  write_vault_pretty_json(file, v);
  // The trailing newline after the closing brace is white space that the reader accepts.
  file += "\n";

  auto read = read_record_json<Vault>(file);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, v);

  // In array form, vault values follow declared order, so the same vault reads back without keys.
  auto as_array = read_record_json<Vault>(R"([1,"zuv-devnet-1","zuvdev1abc","0A0b","C0ffee","DEAD"])");
  ASSERT_TRUE(as_array.has_value()) << as_array.error().text();
  EXPECT_EQ(*as_array, v);

  // The salt line is cut from its indent through its newline, so the remaining text stays valid
  // JSON.
  const auto salt = file.find("  \"salt\"");
  std::string without_salt = file;
  without_salt.erase(salt, file.find('\n', salt) + 1 - salt);
  auto refused = read_record_json<Vault>(without_salt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "missing field `salt` at line 7 column 1");
}

// ---- refusals ----------------------------------------------------------------

enum class Reader { block, block_list, transaction, operation, wire_bundle, bundle_effects, vault };

// Reads a whole document; "ok " and the record written again, or the error text.
std::string read_as(Reader reader, std::string_view document) {
  // One reader is shared by the record read and the end check below, so the end check sees exactly
  // where the record stopped.
  JsonTextReader r(document);
  std::string out = "ok ";
  // status is changed only when the record reader refuses, taking that error.
  JsonStatus status;
  // keep is generic so that each branch can pass its own result type together with a writer for
  // it.
  auto keep = [&](auto result, auto write) {
    if (!result) {
      status = std::unexpected(result.error());
      return;
    }
    write(*result);
  };
  switch (reader) {
    case Reader::block: keep(read_record<Block>(r), [&](const Block& b) { write_block_json(out, b); }); break;
    case Reader::block_list:
      keep(read_record<std::vector<Block>>(r), [&](const std::vector<Block>& b) { write_block_list_json(out, b); });
      break;
    case Reader::transaction:
      keep(read_record<Transaction>(r), [&](const Transaction& t) { write_transaction_json(out, t); });
      break;
    // Operations use read_operation rather than read_record, but are written again the same way.
    case Reader::operation: keep(read_operation(r), [&](const Operation& o) { write_operation_json(out, o); }); break;
    case Reader::wire_bundle:
      keep(read_record<WireBundle>(r), [&](const WireBundle& w) { write_wire_bundle_json(out, w); });
      break;
    case Reader::bundle_effects:
      keep(read_record<BundleEffects>(r), [&](const BundleEffects& e) { write_bundle_effects_json(out, e); });
      break;
    case Reader::vault:
      keep(read_record<Vault>(r), [&](const Vault& v) {
        out += std::to_string(v.version) + " " + v.network + " " + v.address + " " + v.salt + " " + v.nonce + " " +
               v.ciphertext;
      });
      break;
  }
  // A record error is returned before the end check, so trailing text is judged only after a
  // record has been read.
  if (!status) return status.error().text();
  // Anything but white space after the record is refused here, which yields the
  // trailing-characters messages.
  if (auto end = r.expect_end(); !end) return end.error().text();
  return out;
}

// The block members without transactions. block_with appends more members, and kBlockValues holds
// the same nine values in array order.
const std::string kBlockMembers =
    R"("network":"n","version":2,"height":0,"parent":"p","timestamp":1,"difficulty":1,"nonce":0,"miner":"","reward":0)";
const std::string kBlockValues = R"("n",2,0,"p",1,1,0,"",0)";
// The text write_block_json gives for the kBlockMembers block with no transactions. It is the
// expected output of several "ok" cases.
const std::string kEmptyBlock = R"({"network":"n","version":2,"height":0,"parent":"p","timestamp":1,)"
                                R"("difficulty":1,"nonce":0,"miner":"","reward":0,"transactions":[]})";
const std::string kAction = R"({"nullifier":"a","rk":"b","commitment":"c","epk":"d","ciphertext":"e",)"
                            R"("outgoing_ciphertext":"f","value_commitment":"g"})";

// A transaction whose member `name` holds `value` (replacing or adding it).
std::string transaction_with(const std::string& name, const std::string& value) {
  // The defaults form a valid private transaction whose bundle has two actions and two spend
  // signatures.
  std::vector<std::pair<std::string, std::string>> members = {
      {"network", R"("n")"},
      {"operation", R"({"type":"private"})"},
      {"fee", "1"},
      {"salt", R"("s")"},
      {"bundle", R"({"effects":{"anchor":"a","value_balance":0,"actions":[)" + kAction + "," + kAction +
                     R"(]},"proof":"p","binding_signature":"b","spend_signatures":["x","y"]})"},
      {"transparent_signature", R"("")"},
  };
  bool placed = false;
  for (auto& m : members) {
    if (m.first == name) {
      m.second = value;
      placed = true;
    }
  }
  // A name that matches no default is appended after all the defaults.
  if (!placed) members.emplace_back(name, value);
  std::string out = "{";
  for (const auto& m : members) {
    if (m.second.empty()) continue;  // an empty value drops the member
    // A size above 1 means a member already follows the opening brace, so a comma is needed.
    if (out.size() > 1) out += ",";
    out += "\"" + m.first + "\":" + m.second;
  }
  return out + "}";
}

std::string block_with(const std::string& members) { return "{" + kBlockMembers + "," + members + "}"; }

// why labels the case in failure output. expected is the full result of read_as: "ok" text or
// error text.
struct RefusalCase {
  const char* why;
  Reader reader;
  std::string document;
  std::string expected;
};

TEST(RecordReaderTest, RecordRulesGiveTheirMessagesAndPositions) {
  // The reader lists block keys in declared order in every unknown-field message.
  const std::string all_block_keys =
      "`network`, `version`, `height`, `parent`, `timestamp`, `difficulty`, `nonce`, `miner`, `reward`, "
      "`transactions`";
  // A position is the line and the column of the last byte consumed. So {} fails at column 2, on
  // the brace, and null at column 4, on its last letter. A key is judged after the white space
  // that follows it, before the colon: in the bundle case, the key in "{ \"x\" :1}" fails at
  // column 6. A duplicate is reported before a later syntax error, and an unknown key before a
  // missing one. An array with one value too many fails as trailing characters once its tenth
  // value closes the record.
  const std::vector<RefusalCase> cases = {
      {"empty object as block", Reader::block, "{}", "missing field `network` at line 1 column 2"},
      {"empty object as vault", Reader::vault, "{}", "missing field `version` at line 1 column 2"},
      {"empty array as block", Reader::block, "[]",
       "invalid length 0, expected struct Block with 10 elements at line 1 column 2"},
      {"empty array as block list", Reader::block_list, "[]", "ok []"},
      {"null as block", Reader::block, "null", "invalid type: null, expected struct Block at line 1 column 4"},
      {"null as block list", Reader::block_list, "null",
       "invalid type: null, expected a sequence at line 1 column 4"},
      {"unknown key", Reader::block, R"({"id":"x",)" + kBlockMembers + R"(,"transactions":[]})",
       "unknown field `id`, expected one of " + all_block_keys + " at line 1 column 5"},
      {"key case matters", Reader::block, R"({"network":"n","Network":"n"})",
       "unknown field `Network`, expected one of " + all_block_keys + " at line 1 column 24"},
      {"escaped key", Reader::block, R"({"n\u0065twork":"n",)" + kBlockMembers.substr(14) + R"(,"transactions":[]})",
       "ok " + kEmptyBlock},
      {"reversed keys", Reader::block,
       R"({"transactions":[],"reward":0,"miner":"","nonce":0,"difficulty":1,"timestamp":1,"parent":"p",)"
       R"("height":0,"version":2,"network":"n"})",
       "ok " + kEmptyBlock},
      {"unknown key of effects", Reader::bundle_effects, R"({"x":1})",
       "unknown field `x`, expected one of `anchor`, `value_balance`, `actions` at line 1 column 4"},
      {"unknown key of vault", Reader::vault, R"({"x":1})",
       "unknown field `x`, expected one of `version`, `network`, `address`, `salt`, `nonce`, `ciphertext` at line 1 "
       "column 4"},
      {"unknown key of bundle", Reader::wire_bundle, R"({ "x" :1})",
       "unknown field `x`, expected one of `effects`, `proof`, `binding_signature`, `spend_signatures` at line 1 "
       "column 6"},
      {"repeated key before a syntax error", Reader::block, R"({"version":2,"version" x)",
       "duplicate field `version` at line 1 column 23"},
      {"unknown key beats missing key", Reader::block, R"({"version":2,"zz":1})",
       "unknown field `zz`, expected one of " + all_block_keys + " at line 1 column 17"},
      {"no transactions", Reader::block, "{" + kBlockMembers + "}",
       "missing field `transactions` at line 1 column 112"},
      {"transactions as map", Reader::block, block_with(R"("transactions":{})"),
       "invalid type: map, expected a sequence at line 1 column 127"},
      {"transactions as null", Reader::block, block_with(R"("transactions":null)"),
       "invalid type: null, expected a sequence at line 1 column 131"},
      {"version above u32", Reader::block, R"({"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"height as float", Reader::block, R"({"height":1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 13"},
      {"smallest value balance", Reader::bundle_effects,
       R"({"anchor":"XYZ","value_balance":-9223372036854775808,"actions":[]})",
       R"(ok {"anchor":"XYZ","value_balance":-9223372036854775808,"actions":[]})"},
      {"value balance above i64", Reader::bundle_effects, R"({"value_balance":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
      {"miner as number", Reader::block, R"({"miner":5})",
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"effects as number", Reader::wire_bundle, R"({"effects":5})",
       "invalid type: integer `5`, expected struct BundleEffects at line 1 column 12"},
      {"action as string", Reader::bundle_effects, R"({"actions":["a"]})",
       "invalid type: string \"a\", expected struct ActionEffects at line 1 column 15"},
      {"empty lists are read", Reader::wire_bundle,
       R"({"effects":["",0,[]],"proof":"","binding_signature":"","spend_signatures":[]})",
       R"(ok {"effects":{"anchor":"","value_balance":0,"actions":[]},"proof":"","binding_signature":"",)"
       R"("spend_signatures":[]})"},
      {"block as array", Reader::block, "[" + kBlockValues + ",[]]", "ok " + kEmptyBlock},
      {"block array of nine", Reader::block, "[" + kBlockValues + "]",
       "invalid length 9, expected struct Block with 10 elements at line 1 column 24"},
      {"block array of eleven", Reader::block, "[" + kBlockValues + ",[],1]",
       "trailing characters at line 1 column 28"},
      {"block array of nine and a comma", Reader::block, "[" + kBlockValues + ",]",
       "trailing comma at line 1 column 25"},
      {"block array of ten and a comma", Reader::block, "[" + kBlockValues + ",[] , ]",
       "trailing comma at line 1 column 30"},
      {"array missing comma", Reader::block, R"(["n" 2])", "expected `,` or `]` at line 1 column 6"},
      {"array ends", Reader::block, R"(["n",)", "EOF while parsing a value at line 1 column 5"},
      {"array ends before comma", Reader::block, R"(["n")", "EOF while parsing a list at line 1 column 4"},
      {"effects array of four", Reader::bundle_effects, R"(["a",0,[],1])",
       "trailing characters at line 1 column 11"},
      {"effects array of two", Reader::bundle_effects, R"(["a",0])",
       "invalid length 2, expected struct BundleEffects with 3 elements at line 1 column 7"},
      {"white space after the block", Reader::block, kEmptyBlock + "\n \r\n", "ok " + kEmptyBlock},
      {"second block", Reader::block, kEmptyBlock + kEmptyBlock, "trailing characters at line 1 column 131"},
      {"list with trailing comma", Reader::block_list, "[" + kEmptyBlock + ",]",
       "trailing comma at line 1 column 133"},
      {"list as map", Reader::block_list, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"list missing comma", Reader::block_list, "[" + kEmptyBlock + " 1]",
       "expected `,` or `]` at line 1 column 133"},
      {"list ends", Reader::block_list, "[", "EOF while parsing a list at line 1 column 1"},
      {"key not a string", Reader::block, "{1:2}", "key must be a string at line 1 column 2"},
      {"missing colon", Reader::block, R"({"miner" 5})", "expected `:` at line 1 column 10"},
      {"missing comma", Reader::block, R"({"miner":"" "nonce":1})", "expected `,` or `}` at line 1 column 13"},
      {"trailing comma in object", Reader::block, R"({"miner":"", })", "trailing comma at line 1 column 14"},
      {"object ends after key", Reader::block, R"({"miner")", "EOF while parsing an object at line 1 column 8"},
      {"object ends after member", Reader::block, R"({"miner":"")", "EOF while parsing an object at line 1 column 11"},
      {"object ends after comma", Reader::block, R"({"miner":"",)", "EOF while parsing a value at line 1 column 12"},
      {"value missing", Reader::block, R"({"miner":})", "expected value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    // why is printed with any mismatch, so a failing row can be found in the table.
    EXPECT_EQ(read_as(c.reader, c.document), c.expected) << c.why;
  }
}

TEST(RecordReaderTest, OperationsReadInTwoPasses) {
  const std::string shield_keys = "expected one of `public_key`, `nonce`, `amount`";
  const std::string variants = "expected one of `shield`, `private`, `unshield`";
  // Messages without " at line " are refusals raised after the operation's members were buffered.
  // Their position depends on the record around them, so only their prefix is compared. A private
  // operation drops every other member, even unknown or repeated ones. An integer above the u64
  // range is refused as a floating point value. Nested arrays inside a buffered member count
  // toward the depth limit: 126 levels read, and 127 are refused.
  const std::vector<RefusalCase> cases = {
      {"tag last", Reader::operation, R"({"amount":3,"type":"shield","nonce":2,"public_key":"k"})",
       R"(ok {"type":"shield","public_key":"k","nonce":2,"amount":3})"},
      {"private drops other members", Reader::operation,
       R"({"public_key":"k","nonce":2,"type":"private","amount":3,"odd":[1,{"odd":2}],"odd":null})",
       R"(ok {"type":"private"})"},
      {"extra member of shield", Reader::operation, R"({"type":"shield","odd":1})",
       "unknown field `odd`, " + shield_keys},
      {"extra member of unshield", Reader::operation, R"({"type":"unshield","nonce":1})",
       "unknown field `nonce`, expected `recipient` or `amount`"},
      {"two tags", Reader::operation, R"({"type":"private" , "type" :"private"})",
       "duplicate field `type` at line 1 column 27"},
      {"empty object", Reader::operation, "{}", "missing field `type` at line 1 column 2"},
      {"empty list", Reader::operation, "[ ]", "missing field `type` at line 1 column 3"},
      {"capital Type beside shield", Reader::operation, R"({"Type":"x","type":"shield"})",
       "unknown field `Type`, " + shield_keys},
      {"capital Type beside private", Reader::operation, R"({"Type":"x","type":"private"})",
       R"(ok {"type":"private"})"},
      {"capital Type alone", Reader::operation, R"({"Type":"shield"})", "missing field `type` at line 1 column 17"},
      {"escaped tag key", Reader::operation, R"({"typ\u0065":"private"})", R"(ok {"type":"private"})"},
      {"tag case matters", Reader::operation, R"({"type":"Shield"})",
       "unknown variant `Shield`, " + variants + " at line 1 column 16"},
      {"tag as number", Reader::operation, R"({"type":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {"operation as string", Reader::operation, R"("private")",
       "invalid type: string \"private\", expected internally tagged enum Operation at line 1 column 9"},
      {"operation as null", Reader::operation, "null",
       "invalid type: null, expected internally tagged enum Operation at line 1 column 4"},
      {"shield as array", Reader::operation, R"(["shield","k",2,3])",
       R"(ok {"type":"shield","public_key":"k","nonce":2,"amount":3})"},
      {"private as array", Reader::operation, R"(["private"])", R"(ok {"type":"private"})"},
      {"private array with more", Reader::operation, R"(["private",1])",
       "invalid length 1, expected 0 elements in sequence"},
      {"unshield array short", Reader::operation, R"(["unshield","r"])",
       "invalid length 1, expected struct variant Operation::Unshield with 2 elements"},
      {"shield array long", Reader::operation, R"(["shield","k",2,3,4])",
       "invalid length 4, expected 3 elements in sequence"},
      {"kind checked before length", Reader::operation, R"(["shield",1])",
       "invalid type: integer `1`, expected a string"},
      {"array tag unknown", Reader::operation, R"(["burn"])", "unknown variant `burn`, " + variants + " at line 1 column 7"},
      {"negative nonce", Reader::operation, R"({"type":"shield","nonce":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"fraction nonce", Reader::operation, R"({"type":"shield","nonce":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"text nonce", Reader::operation, R"({"type":"shield","nonce":"7"})",
       "invalid type: string \"7\", expected u64"},
      {"list nonce", Reader::operation, R"({"type":"shield","nonce":[]})", "invalid type: sequence, expected u64"},
      {"map nonce", Reader::operation, R"({"type":"shield","nonce":{}})", "invalid type: map, expected u64"},
      {"bool nonce", Reader::operation, R"({"type":"shield","nonce":true})",
       "invalid type: boolean `true`, expected u64"},
      {"null key", Reader::operation, R"({"type":"shield","public_key":null})",
       "invalid type: null, expected a string"},
      {"number key", Reader::operation, R"({"type":"unshield","recipient":7})",
       "invalid type: integer `7`, expected a string"},
      {"largest amount", Reader::operation, R"({"type":"unshield","recipient":"r","amount":18446744073709551615})",
       R"(ok {"type":"unshield","recipient":"r","amount":18446744073709551615})"},
      {"amount above u64", Reader::operation, R"({"type":"unshield","recipient":"r","amount":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"amount twice", Reader::operation, R"({"type":"unshield","amount":1,"recipient":"r","amount":1})",
       "duplicate field `amount`"},
      {"recipient on shield", Reader::operation, R"({"type":"shield","recipient":"r"})",
       "unknown field `recipient`, " + shield_keys},
      {"first absent member", Reader::operation, R"({"type":"shield","public_key":"k"})", "missing field `nonce`"},
      {"unlisted beats absent", Reader::operation, R"({"type":"shield","public_key":"k","memo":1})",
       "unknown field `memo`, " + shield_keys},
      {"syntax beats unlisted", Reader::operation, R"({"type":"shield","memo":1,"x":tru})",
       "expected ident at line 1 column 34"},
      {"tag refusal ends reading", Reader::operation, R"({"type":"x","a":tru})",
       "unknown variant `x`, " + variants + " at line 1 column 11"},
      {"deep buffered value", Reader::operation,
       R"({"type":"private","x":)" + std::string(126, '[') + std::string(126, ']') + "}",
       R"(ok {"type":"private"})"},
      {"too deep buffered value", Reader::operation,
       R"({"type":"private","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 149"},
      {"transaction without signature", Reader::transaction, transaction_with("transparent_signature", ""),
       "missing field `transparent_signature` at line 1 column " +
           std::to_string(transaction_with("transparent_signature", "").size())},
      {"transaction as five values", Reader::transaction,
       R"(["n",["private"],1,"s",[["a",0,[]],"p","b",[]]])",
       "invalid length 5, expected struct Transaction with 6 elements at line 1 column 47"},
      {"transaction as null", Reader::transaction, "null",
       "invalid type: null, expected struct Transaction at line 1 column 4"},
      {"unknown transaction key", Reader::transaction, R"({"memo":1})",
       "unknown field `memo`, expected one of `network`, `operation`, `fee`, `salt`, `bundle`, "
       "`transparent_signature` at line 1 column 7"},
  };
  for (const auto& c : cases) {
    // got may carry a position that the expected text leaves out.
    const std::string got = read_as(c.reader, c.document);
    // Late refusals of an operation are placed by the record around it; here
    // only their message is checked, their placement below.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.why << ": " << got;
    // Full equality is checked only where the expected text is complete: "ok" results, or messages
    // that already carry a position.
    if (c.expected.starts_with("ok") || c.expected.find(" at line ") != std::string::npos) {
      EXPECT_EQ(got, c.expected) << c.why;
    }
  }
}

TEST(RecordReaderTest, LateOperationRefusalsTakeThePlaceTheTransactionReaches) {
  struct Case {
    const char* why;
    std::string document;
    std::string expected;
  };
  // A bundle with its effects in array form and no signatures, used by the last case to reach
  // column 123.
  const std::string bundle = R"({"effects":["a",0,[]],"proof":"p","binding_signature":"b","spend_signatures":[]})";
  // A late operation refusal takes the position the transaction reader has reached when it moves
  // on. In object form that is past white space and a closing brace but not a comma. In array form
  // it is past white space and a comma. A repeated operation key is still reported as a duplicate,
  // at its own position.
  const std::vector<Case> cases = {
      {"comma left in place", R"({"operation":{"type":"shield"} ,"fee":1})",
       "missing field `public_key` at line 1 column 31"},
      {"repeated operation", "{\"network\":\"n\",\"operation\":{\"type\":\"private\"},\"operation\":[\"unshield\"]\n}",
       "duplicate field `operation` at line 1 column 57"},
      {"closing brace taken", "{\"network\":\"n\",\"operation\":[\"unshield\"]\n}",
       "invalid length 0, expected struct variant Operation::Unshield with 2 elements at line 2 column 1"},
      {"array: comma and white space taken", "[\"n\", [\"private\",1] ,\n  1]",
       "invalid length 1, expected 0 elements in sequence at line 2 column 2"},
      {"array: nothing else taken", R"(["n", ["private",1] x])",
       "invalid length 1, expected 0 elements in sequence at line 1 column 20"},
      {"syntax inside a transaction", R"({"operation":{"type":"private"},"bundle":)" + bundle + ",}",
       "trailing comma at line 1 column 123"},
  };
  for (const auto& c : cases) {
    // Every case reads a transaction, so the placement shown is the one the transaction reader
    // gives.
    EXPECT_EQ(read_as(Reader::transaction, c.document), c.expected) << c.why;
  }
}

}  // namespace
}  // namespace zuv

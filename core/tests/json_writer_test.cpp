/*
 * Pins the exact compact JSON that the writers produce for blocks, transactions, operations,
 * bundle effects and vaults, and the layout of the indented object writer. Every writer appends to
 * a caller's string. Tests therefore build each expectation by joining strings and compare whole
 * outputs byte for byte. String escaping is checked against a table, then for every one of the 256
 * byte values, then at every position of filler texts of many lengths. The size hint must equal
 * the written length when no string needs escaping, and must fall short once one does.
 */
#include "core/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "core/consensus/genesis.hpp"

namespace zuv {
namespace {

// Expected compact text of genesis_block(). It has no white space, its members are in declared
// order, the miner is an empty string and the transaction list is empty.
const std::string kGenesisText =
    R"({"network":"zuv-shielded-devnet-2","version":2,"height":0,"parent":"0000000000000000000000000000000000000000000000000000000000000000","timestamp":1793210400,"difficulty":1,"nonce":0,"miner":"","reward":0,"transactions":[]})";

// Builds a transaction in which every string and list member is non-empty, so each key shows in
// the output. The fee is 7 and value_balance is -5, which exercises the signed writer. The one
// action's seven strings fill the seven action keys in order, from nullifier through
// value_commitment, as the bundle text in TransactionMembersInDeclaredOrderWithTypeFirst shows.
Transaction small_transaction(Operation op) {
  Transaction t;
  t.network = "net";
  t.operation = std::move(op);
  t.fee = 7;
  t.salt = "5a";
  t.bundle.effects.anchor = "an";
  t.bundle.effects.value_balance = -5;
  t.bundle.effects.actions.push_back({"n1", "r1", "c1", "e1", "x1", "o1", "v1"});
  t.bundle.proof = "pf";
  t.bundle.binding_signature = "bs";
  t.bundle.spend_signatures = {"s1", "s2"};
  t.transparent_signature = "ts";
  return t;
}

TEST(JsonWriter, GenesisBlockIsTheExactCanonicalText) {
  std::string out = "prefix:";  // writers append and never clear
  write_block_json(out, genesis_block());
  EXPECT_EQ(out, "prefix:" + kGenesisText);
  // block_json returns a new string, so its size is the canonical text alone: 222 bytes, without
  // the prefix.
  EXPECT_EQ(block_json(genesis_block()).size(), 222u);
}

TEST(JsonWriter, StringEscapesExactlyTheControlBytesQuoteAndBackslash) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {std::string("\x08\x09\x0a\x0c\x0d"), R"("\b\t\n\f\r")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x0b", R"("\u000b")"},
      {"\x1f", R"("\u001f")"},
      {"\x01\t\x1f/\x7f\xc3\xa9", "\"\\u0001\\t\\u001f/\x7f\xc3\xa9\""},  // '/', DEL and UTF-8 stay raw
      {"ab\"cd\\ef\ngh", R"("ab\"cd\\ef\ngh")"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    // Inputs may hold NUL and control bytes, so the failure message prints the size rather than
    // the text.
    EXPECT_EQ(out, c.want) << "input size " << c.in.size();
  }
  // Every other control byte takes the six-byte lowercase \u00XX form; bytes 0x20..0xff
  // other than the quote and backslash are copied.
  for (int b = 0; b < 256; ++b) {
    std::string out;
    // The cast makes bytes 0x80..0xff negative where char is signed, and the writer must still
    // copy them raw.
    write_json_string(out, std::string(1, static_cast<char>(b)));
    std::string want;
    if (b == '"') {
      want = R"("\"")";
    } else if (b == '\\') {
      want = R"("\\")";
    } else if (b >= 0x20) {
      // Reached only for bytes 0x20..0xff other than the quote and the backslash, because those
      // two were matched first.
      want = std::string("\"") + static_cast<char>(b) + "\"";
    } else if (b == 0x08 || b == 0x09 || b == 0x0a || b == 0x0c || b == 0x0d) {
      continue;  // named escapes, covered by the table above
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\"\\u%04x\"", static_cast<unsigned>(b));
      want = buf;
    }
    EXPECT_EQ(out, want) << "byte " << b;
  }
}

TEST(JsonWriter, EscapesAreFoundAtEveryPositionOfLongTexts) {
  // Filler bytes that need no escape, among them neighbours of the escaped ones and high bytes.
  const std::string filler_bytes = std::string("\x20\x21\x23\x5b\x5d\x7f\x80\xa0\xa2\xdc\xff", 11) + "0a";
  struct Special {
    char byte;
    const char* written;
  };
  // Each special byte overwrites one filler byte, and written is the exact text that byte must
  // become.
  const Special specials[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\0', "\\u0000"}, {'\x1f', "\\u001f"}, {'\n', "\\n"}};
  std::vector<std::size_t> lengths;
  // Every length from 1 to 26 is tested, plus the lengths on both sides of 64, 80 and 128, and
  // 150.
  for (std::size_t len = 1; len <= 26; ++len) lengths.push_back(len);
  for (std::size_t len : {63, 64, 65, 79, 80, 81, 127, 128, 129, 150}) lengths.push_back(len);
  for (const std::size_t len : lengths) {
    std::string filler;
    // filler_bytes holds 13 bytes: 11 listed bytes plus the two characters '0' and 'a'. Stepping
    // the index by 7, which shares no factor with 13, cycles through all of them. For length 3 the
    // picks are indices 0, 7 and 1.
    for (std::size_t i = 0; i < len; ++i) filler.push_back(filler_bytes[(i * 7) % filler_bytes.size()]);
    std::string plain_out;
    write_json_string(plain_out, filler);
    // With no special byte, the text must come back unchanged apart from the surrounding quotes.
    EXPECT_EQ(plain_out, "\"" + filler + "\"");
    for (const auto& sp : specials) {
      for (std::size_t pos = 0; pos < len; ++pos) {
        std::string in = filler;
        in[pos] = sp.byte;
        std::string out;
        write_json_string(out, in);
        // Only the replaced position expands. The bytes on each side stay raw, whether the special
        // byte is first, last or in between.
        EXPECT_EQ(out, "\"" + filler.substr(0, pos) + sp.written + filler.substr(pos + 1) + "\"")
            << "length " << len << " position " << pos << " byte " << int(sp.byte);
      }
    }
  }
}

TEST(JsonWriter, IntegerExtremesAreWrittenInFull) {
  Block b;
  b.network = "n";
  b.version = std::numeric_limits<std::uint32_t>::max();
  // All five u64 fields take the maximum, so any field written through a narrower type would show
  // here.
  b.height = b.timestamp = b.difficulty = b.nonce = b.reward = std::numeric_limits<std::uint64_t>::max();
  // The empty parent and miner still appear, as "", and the empty transaction list appears as [].
  EXPECT_EQ(block_json(b),
            R"({"network":"n","version":4294967295,"height":18446744073709551615,"parent":"",)"
            R"("timestamp":18446744073709551615,"difficulty":18446744073709551615,)"
            R"("nonce":18446744073709551615,"miner":"","reward":18446744073709551615,"transactions":[]})");

  struct Case {
    std::int64_t v;
    const char* want;
  };
  // INT64_MIN is included because it has no positive counterpart in int64_t. All 19 digits and the
  // sign must still be printed.
  const Case cases[] = {{0, "0"},
                        {-5, "-5"},
                        {1, "1"},
                        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
                        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"}};
  for (const auto& c : cases) {
    BundleEffects e;
    e.value_balance = c.v;
    std::string out;
    write_bundle_effects_json(out, e);
    // Only value_balance varies. The empty anchor and the empty action list give the fixed text
    // around it.
    EXPECT_EQ(out, std::string(R"({"anchor":"","value_balance":)") + c.want + R"(,"actions":[]})");
  }
}

TEST(JsonWriter, TransactionMembersInDeclaredOrderWithTypeFirst) {
  // The bundle text is the same in every case, because small_transaction changes only the
  // operation.
  const std::string bundle =
      R"("bundle":{"effects":{"anchor":"an","value_balance":-5,"actions":[{"nullifier":"n1","rk":"r1",)"
      R"("commitment":"c1","epk":"e1","ciphertext":"x1","outgoing_ciphertext":"o1","value_commitment":"v1"}]},)"
      R"("proof":"pf","binding_signature":"bs","spend_signatures":["s1","s2"]},"transparent_signature":"ts"})";
  struct Case {
    Operation op;
    std::string want_op;
  };
  // Each operation is written with its type tag first, then its own members in declared order. The
  // Shield case uses the u64 maximum as its amount.
  const Case cases[] = {
      {Operation::Shield{"PK", 3, 18446744073709551615ULL},
       R"({"type":"shield","public_key":"PK","nonce":3,"amount":18446744073709551615})"},
      {Operation::Private{}, R"({"type":"private"})"},
      {Operation::Unshield{"zuvdev2x", 0}, R"({"type":"unshield","recipient":"zuvdev2x","amount":0})"},
  };
  for (const auto& c : cases) {
    std::string op_text;
    write_operation_json(op_text, c.op);
    EXPECT_EQ(op_text, c.want_op);
    // The operation's text must appear word for word in the transaction, between network and fee.
    const Transaction t = small_transaction(c.op);
    EXPECT_EQ(transaction_json(t),
              R"({"network":"net","operation":)" + c.want_op + R"(,"fee":7,"salt":"5a",)" + bundle);
  }
  std::string private_op;
  write_operation_json(private_op, Operation::Private{});
  // 18 bytes is the whole private operation: {"type":"private"}, with no other member.
  EXPECT_EQ(private_op.size(), 18u);
}

TEST(JsonWriter, BlockListsAndSlicesAgree) {
  Block second = genesis_block();
  second.height = 1;
  second.miner = "m";
  // The second block carries one transaction, so the list holds both an empty and a non-empty
  // transaction array.
  second.transactions.push_back(small_transaction(Operation::Private{}));
  const std::vector<Block> blocks{genesis_block(), second};

  std::string list, slice, empty;
  write_block_list_json(list, blocks);
  // The vector overload and the span overload must produce the same bytes.
  write_block_slice_json(slice, std::span<const Block>(blocks));
  // An empty list is written as [] with nothing between the brackets.
  write_block_list_json(empty, {});
  EXPECT_EQ(list, "[" + kGenesisText + "," + block_json(second) + "]");
  EXPECT_EQ(slice, list);
  EXPECT_EQ(empty, "[]");

  std::string tail;
  // subspan(1) skips genesis, so a slice that does not start at the first block is written on its
  // own.
  write_block_slice_json(tail, std::span<const Block>(blocks).subspan(1));
  EXPECT_EQ(tail, "[" + block_json(second) + "]");
  // The transaction inside a block is its own compact text.
  EXPECT_NE(block_json(second).find(transaction_json(second.transactions[0])), std::string::npos);
}

TEST(JsonWriter, SizeHintIsExactWithoutEscapes) {
  Block full = genesis_block();
  // The maximum height makes the hint count all 20 digits.
  full.height = 18446744073709551615ULL;
  for (const Operation& op : {Operation(Operation::Shield{"pk", 0, 10}), Operation(Operation::Private{}),
                              Operation(Operation::Unshield{"r", 99})}) {
    full.transactions.push_back(small_transaction(op));
  }
  // Transaction 1 has empty action and signature lists, and transaction 2 has two actions. The
  // hint is therefore checked for zero, one and two list elements.
  full.transactions[1].bundle.effects.actions.clear();
  full.transactions[1].bundle.spend_signatures.clear();
  full.transactions[2].bundle.effects.actions.push_back(full.transactions[0].bundle.effects.actions[0]);
  // Exact equality holds only because no string in these blocks needs escaping.
  for (const Block& b : {genesis_block(), full}) EXPECT_EQ(block_json_size_hint(b), block_json(b).size());

  Block escaped = full;
  // The quote and the newline each grow by one byte when escaped. The written text then outgrows
  // the hint, which counts them as one byte each.
  escaped.miner = "a\"b\n";
  EXPECT_LT(block_json_size_hint(escaped), block_json(escaped).size());
}

TEST(JsonWriter, MalformedHexIsWrittenAsHeld) {
  // Hex-looking fields are written as stored. Uppercase and non-hex text alike are neither checked
  // nor case-folded.
  Transaction t = small_transaction(Operation::Shield{"ABCDEF", 1, 2});
  t.salt = "XYZ not hex";
  const std::string text = transaction_json(t);
  EXPECT_NE(text.find(R"("public_key":"ABCDEF")"), std::string::npos);
  EXPECT_NE(text.find(R"("salt":"XYZ not hex")"), std::string::npos);
}

TEST(JsonWriter, PrettyObjectsIndentEachMemberOnItsOwnLine) {
  std::string out;
  // begin_pretty_object returns state that every field writer and end_pretty_object then take. The
  // newline after the brace and each separating comma come from the next field, so an object with
  // no fields closes as {}.
  PrettyObject obj = begin_pretty_object(out, "  ");
  write_pretty_u32_field(out, obj, "version", 1);
  write_pretty_string_field(out, obj, "network", "zuv-devnet-1");
  write_pretty_string_field(out, obj, "q", "a\"b\n");
  end_pretty_object(out, obj);
  // Each member sits on its own line at the given indent, with a space after the colon. The string
  // field escapes its value just as the compact writer does.
  EXPECT_EQ(out, "{\n  \"version\": 1,\n  \"network\": \"zuv-devnet-1\",\n  \"q\": \"a\\\"b\\n\"\n}");

  std::string empty;
  end_pretty_object(empty, begin_pretty_object(empty, "  "));
  EXPECT_EQ(empty, "{}");

  // A nested object indents one level deeper and closes at its enclosing level.
  std::string nested;
  // Depth 1 puts members two indents deep and the closing brace one indent deep.
  PrettyObject inner = begin_pretty_object(nested, "\t", 1);
  write_pretty_u32_field(nested, inner, "max", 4294967295u);
  end_pretty_object(nested, inner);
  EXPECT_EQ(nested, "{\n\t\t\"max\": 4294967295\n\t}");

  std::string vault;
  // The Vault initializer values become the version, network, address, salt, nonce and ciphertext
  // lines, in that order.
  write_vault_pretty_json(vault, Vault{1, "zuv-devnet-1", "zuvdev1ab", "0a", "0b", "0c"});
  EXPECT_EQ(vault,
            "{\n  \"version\": 1,\n  \"network\": \"zuv-devnet-1\",\n  \"address\": \"zuvdev1ab\",\n  \"salt\": \"0a\",\n"
            "  \"nonce\": \"0b\",\n  \"ciphertext\": \"0c\"\n}");
}

}  // namespace
}  // namespace zuv

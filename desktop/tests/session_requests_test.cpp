// session, list, lock, create, unlock, configure and account: replies, rules,
// files and their modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/encoding/shielded_address.hpp"
#include "core/encoding/transparent_address.hpp"
#include "desktop/tests/desktop_fixture.hpp"
#include "wallet/vault.hpp"

namespace zuv::desktop {
namespace {

using testing::args;
using testing::call;
using testing::generation;
using testing::has_session;
using testing::keys_of;
using testing::kPassword;
using testing::kWords;
using testing::member;
using testing::QuickWorld;
using testing::show;
using testing::World;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string shielded_of(const std::string& words, std::uint32_t account, std::uint32_t index) {
  auto sk = derive_spending_key(keys_of(words).secret.span(), account);
  return sk ? shielded_address_at(*sk, index) : "";
}

std::string create_request(const std::string& name, const std::string& password, const std::string& words_json) {
  return args(R"({"action":"create","name":")" + name + R"(","password":")" + password + R"(","words":)" +
              words_json + "}");
}

TEST(SessionRequests, CreateWritesAnOwnerOnlyFileInOwnerOnlyFoldersAndOpensIt) {
  World world;
  WalletApp app(world.seam, SecretBytes());
  const auto created = call(app, create_request("alice", kPassword, "\"" + kWords + "\""));
  ASSERT_TRUE(created.has_value()) << show(created);

  const std::string transparent = transparent_address_v2(keys_of(kWords).public_key);
  EXPECT_EQ(std::string(created->view()),
            R"({"account":0,"address_index":0,"file":"alice","locked":false,"node":"http://127.0.0.1:18880",)"
            R"("rpc_configured":false,"shielded_address":")" +
                shielded_of(kWords, 0, 0) + R"(","transparent_address":")" + transparent + R"("})");

  const fs::path file = world.wallets() / "alice.wallet";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(world.wallets()), 0700u);
  EXPECT_EQ(mode_of(world.wallets().parent_path()), 0700u);  // the app folder it made too
  auto words = wallet::read_vault_file(file.string(), kPassword);
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(words->view(), kWords);
  EXPECT_EQ(generation(app), 1u);

  // The same name again: refused by the vault, the file untouched, the session kept.
  const std::string before = slurp(file);
  EXPECT_EQ(call(app, create_request("alice", "another password", "null")).error(),
            "wallet exists or cannot be created");
  EXPECT_EQ(slurp(file), before);
  EXPECT_EQ(member(call(app, args(R"({"action":"session"})")), "transparent_address"), transparent);

  // Without words a new phrase is drawn: a different wallet.
  const auto fresh = call(app, create_request("bob", kPassword, "null"));
  ASSERT_TRUE(fresh.has_value()) << show(fresh);
  EXPECT_NE(member(fresh, "transparent_address"), transparent);
  EXPECT_EQ(member(fresh, "file"), "bob");

  EXPECT_EQ(call(app, create_request("carol", "short", "null")).error(),
            "wallet password requires at least 12 characters");
  EXPECT_FALSE(fs::exists(world.wallets() / "carol.wallet"));
}

TEST(SessionRequests, WalletNameAndWordsRules) {
  QuickWorld world;
  world.seam.create_wallet = [](const std::string&, std::string_view,
                                 std::optional<std::string_view>) -> Result<wallet::Account> {
    return fail("stand-in reached");  // the rules passed
  };
  WalletApp app(world.seam, SecretBytes());
  const std::string passed = "stand-in reached";
  const std::string bad_name = "Cüzdan adı yalnız harf, sayı, - ve _ içerebilir";
  struct Case {
    std::string name;
    std::string words_json;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(40, 'a'), "null", passed},
      {"Az-09_x", "null", passed},
      {std::string(41, 'a'), "null", bad_name},
      {"", "null", bad_name},
      {"a b", "null", bad_name},
      {"\\u00e7", "null", bad_name},  // a letter outside ASCII
      {"a.b", "null", bad_name},
      {"..", "null", bad_name},
      {"a", "\"" + std::string(1024, 'w') + "\"", passed},
      {"a", "\"" + std::string(1025, 'w') + "\"", "Geçersiz kurtarma kelimeleri"},
      {"bad name", "\"" + std::string(1025, 'w') + "\"", "Geçersiz kurtarma kelimeleri"},  // words come first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(app, create_request(c.name, kPassword, c.words_json)).error(), c.expected) << c.name;
  }
}

TEST(SessionRequests, ListShowsEveryEntryWithTheExactExtension) {
  World world;
  WalletApp app(world.seam, SecretBytes());
  EXPECT_EQ(show(call(app, args(R"({"action":"list"})"))), "ok []");  // made on first use

  const fs::path w = world.wallets();
  for (const char* file : {"a.wallet", "b.c.wallet", "upper.WALLET", ".wallet", "notes.txt", "wallet", "x.wallet.bak"}) {
    std::ofstream(w / file) << "x";
  }
  fs::create_directory(w / "folder.wallet");
  std::ofstream(w / "bad\xff.wallet") << "x";

  auto listed = call(app, args(R"({"action":"list"})"));
  ASSERT_TRUE(listed.has_value()) << show(listed);
  auto value = read_json_value(listed->view());
  ASSERT_TRUE(value && value->as_array());
  std::set<std::string> entries;
  for (const auto& e : *value->as_array()) entries.insert(e.find("name")->dump() + " " + e.find("path")->dump());
  const std::string dir = w.string();
  EXPECT_EQ(entries, (std::set<std::string>{
                         "\"a\" \"" + dir + "/a.wallet\"",
                         "\"b.c\" \"" + dir + "/b.c.wallet\"",
                         "\"folder\" \"" + dir + "/folder.wallet\"",
                         "\"wallet\" \"" + dir + "/bad\xef\xbf\xbd.wallet\"",
                     }));
}

TEST(SessionRequests, ListFailsWithTheSystemsWordsWhenTheFolderCannotBeMade) {
  World world;
  std::ofstream(world.folder.path() / "app") << "a file where the folder should be";
  WalletApp app(world.seam, SecretBytes());
  EXPECT_EQ(call(app, args(R"({"action":"list"})")).error(), "Not a directory");
}

TEST(SessionRequests, UnlockOpensAnyWalletFileByItsExactExtension) {
  World world;
  WalletApp app(world.seam, SecretBytes());
  // A wallet outside the wallets folder.
  const fs::path outside = world.folder.path() / "elsewhere" / "mine.wallet";
  fs::create_directories(outside.parent_path());
  ASSERT_TRUE(wallet::create_vault(outside.string(), kPassword, kWords));
  fs::copy_file(outside, world.folder.path() / "elsewhere" / "caps.WALLET");

  const auto unlock = [&](const std::string& path, const std::string& password) {
    JsonValue request = JsonValue::object();
    request.set("action", "unlock").set("path", path).set("password", password);
    return call(app, "{\"request\":" + request.dump() + "}");
  };
  struct Case {
    const char* why;
    std::string path;
    std::string password;
    std::string expected;
  };
  const std::string dir = outside.parent_path().string();
  const std::vector<Case> cases = {
      {"capital extension", dir + "/caps.WALLET", kPassword, "error Bir .wallet dosyası seçin"},
      {"no extension", dir + "/mine", kPassword, "error Bir .wallet dosyası seçin"},
      {"a name that is only the extension", dir + "/.wallet", kPassword, "error Bir .wallet dosyası seçin"},
      {"wrong password", outside.string(), "wrong password!", "error wrong password or damaged wallet"},
      {"missing file", dir + "/none.wallet", kPassword, "error No such file or directory"},
      {"a NUL byte in the path", outside.string() + std::string(1, '\0') + ".wallet", kPassword,
       "error path contains a NUL byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(unlock(c.path, c.password)), c.expected) << c.why;
  EXPECT_FALSE(has_session(app));
  EXPECT_EQ(generation(app), 0u);

  const auto opened = unlock(outside.string(), kPassword);
  ASSERT_TRUE(opened.has_value()) << show(opened);
  EXPECT_EQ(member(opened, "file"), "mine");
  EXPECT_EQ(member(opened, "shielded_address"), shielded_of(kWords, 0, 0));
  EXPECT_EQ(generation(app), 1u);
}

TEST(SessionRequests, ConfigureChecksTheUrlAndTheTokenThenKeepsBoth) {
  QuickWorld world;
  WalletApp app(world.seam, SecretBytes());
  const auto configure = [&](const std::string& node, const std::string& token) {
    JsonValue request = JsonValue::object();
    request.set("action", "configure").set("node", node).set("token", token);
    return call(app, "{\"request\":" + request.dump() + "}");
  };
  const std::string bad_token = "error En az 32 karakterli RPC token gerekli";
  const std::string ok = R"(ok {"configured":true})";
  const std::string node = "http://127.0.0.1:18880";
  struct Case {
    const char* why;
    std::string node;
    std::string token;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"32 ASCII letters", node, std::string(32, 'k'), ok},
      {"31 bytes", node, std::string(31, 'k'), bad_token},
      {"40 bytes with a space inside", node, std::string(20, 'k') + " " + std::string(19, 'k'), bad_token},
      {"11 three-byte characters", node, [] {
         std::string t;
         for (int i = 0; i < 11; ++i) t += "\xe2\x82\xac";  // euro sign
         return t;
       }(), ok},
      {"no-break space", node, std::string(32, 'k') + "\xc2\xa0", bad_token},
      {"ideographic space", node, "\xe3\x80\x80" + std::string(32, 'k'), bad_token},
      {"next line", node, std::string(16, 'k') + "\xc2\x85" + std::string(16, 'k'), bad_token},
      {"tab", node, std::string(32, 'k') + "\t", bad_token},
      {"remote node", "http://10.0.0.1:18880", std::string(32, 'k'), "error use a loopback URL through SSH"},
      {"host name", "http://localhost:18880", std::string(32, 'k'), "error invalid IP address syntax"},
      {"URL checked before the token", "https://127.0.0.1", "short", "error use a loopback URL through SSH"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(configure(c.node, c.token)), c.expected) << c.why;
  EXPECT_EQ(generation(app), 2u);  // the two that passed

  // Kept as written, the session stays open, and only the counter moves.
  ASSERT_TRUE(call(app, args(R"({"action":"unlock","path":"/w/a.wallet","password":"pw"})")));
  EXPECT_EQ(show(configure("http://127.1:7/", std::string(32, 'z'))), ok);
  const auto info = call(app, args(R"({"action":"session"})"));
  EXPECT_EQ(member(info, "node"), "http://127.1:7/");
  EXPECT_EQ(member(info, "rpc_configured"), "true");
  EXPECT_EQ(member(info, "locked"), "false");
  EXPECT_EQ((*app.state()->lock())->token.view(), std::string(32, 'z'));
  EXPECT_EQ(generation(app), 4u);
}

TEST(SessionRequests, StartingTokenOfAnyLengthCountsAsConfigured) {
  QuickWorld world;
  WalletApp app(world.seam, SecretBytes(std::string_view("short")));
  EXPECT_EQ(show(call(app, args(R"({"action":"session"})"))),
            R"(ok {"locked":true,"node":"http://127.0.0.1:18880","rpc_configured":true})");
}

TEST(SessionRequests, AccountNeedsASessionAndResetsTheAddressIndex) {
  QuickWorld world;
  WalletApp app(world.seam, SecretBytes());
  EXPECT_EQ(call(app, args(R"({"action":"account","index":1})")).error(), "Cüzdan kilitli");
  ASSERT_TRUE(call(app, args(R"({"action":"unlock","path":"/w/a.wallet","password":"pw"})")));

  EXPECT_EQ(member(call(app, args(R"({"action":"receive","next":true})")), "address_index"), "1");
  const auto same = call(app, args(R"({"action":"account","index":0})"));
  EXPECT_EQ(member(same, "address_index"), "0");
  EXPECT_EQ(member(same, "shielded_address"), shielded_of(kWords, 0, 0));

  const auto other = call(app, args(R"({"action":"account","index":5})"));
  EXPECT_EQ(member(other, "account"), "5");
  EXPECT_EQ(member(other, "shielded_address"), shielded_of(kWords, 5, 0));
  EXPECT_EQ(member(other, "transparent_address"), transparent_address_v2(keys_of(kWords).public_key));

  EXPECT_EQ(call(app, args(R"({"action":"account","index":2147483648})")).error(),
            "out of range integral type conversion attempted");
  EXPECT_EQ(member(call(app, args(R"({"action":"session"})")), "account"), "5");
  EXPECT_EQ(generation(app), 3u);  // unlock and two accepted account changes
}

}  // namespace
}  // namespace zuv::desktop

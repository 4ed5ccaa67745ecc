#include "desktop/shell/content_policy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop/shell/app_context.hpp"
#include "core/json/record_reader.hpp"
#include "desktop/shell/page_assets.hpp"

namespace zuv::desktop::shell {
namespace {

TEST(ContentPolicy, EightDirectivesInOrderWithTheScriptHashes) {
  const std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(content_security_policy(hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self'; "
            "connect-src 'none'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'none'; img-src 'self' data:; "
            "object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(ContentPolicy, ScriptHashIsSha256InBase64OverTheTextWithLineFeeds) {
  struct Case {
    std::string script;
    const char* hash;
  };
  const Case cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_hash_source(c.script), c.hash) << c.script;
  // CR LF counts as LF; a lone CR stays.
  EXPECT_EQ(script_hash_source("a\r\nb\r\n"), script_hash_source("a\nb\n"));
  EXPECT_NE(script_hash_source("a\rb"), script_hash_source("ab"));
  // Only the pair is folded: CR CR LF leaves CR LF, the hash of those two bytes.
  EXPECT_EQ(script_hash_source("\r\r\n"), "'sha256-frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY='");
  EXPECT_EQ(script_hash_source("\r\n"), "'sha256-AbpHGcgLb+kRsJGnwFEktk7uzpZOCcBY74+YBdrKVGs='");
}

TEST(ContentPolicy, TheBuiltProgramAdmitsTheHashOfItsOwnScript) {
  std::ifstream in(std::string(ZUV_SOURCE_DIR) + "/desktop/ui/app.js", std::ios::binary);
  const std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto& assets = embedded_page_assets();
  ASSERT_EQ(assets.global_script_hashes.size(), 1u);
  EXPECT_EQ(assets.global_script_hashes[0], script_hash_source(script));
  ASSERT_EQ(assets.page_script_hashes.size(), 1u);
  EXPECT_EQ(assets.page_script_hashes[0].key, "/index.html");
  EXPECT_TRUE(assets.page_script_hashes[0].hashes.empty());
  const std::string_view hash = assets.global_script_hashes[0];
  EXPECT_EQ(build_app_context(assets).policy, content_security_policy(std::span(&hash, 1)));
}

}  // namespace
}  // namespace zuv::desktop::shell

namespace zuv::desktop::shell {
namespace {

// The page tests read the table and the policy from the build tree.
TEST(ContentPolicy, TheBuildTreeTableMatchesTheProgram) {
  std::ifstream in(std::string(ZUV_BINARY_DIR) + "/zuv-wallet-page.json", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto table = read_json_value(text);
  ASSERT_TRUE(table) << table.error().text();
  const auto& assets = embedded_page_assets();
  const auto policy = build_app_context(assets).policy;
  ASSERT_NE(table->find("policy"), nullptr);
  EXPECT_EQ(*table->find("policy")->as_string(), policy);
  EXPECT_EQ(*table->find("headers")->find("Content-Security-Policy")->as_string(), policy);
  const auto* files = table->find("files");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->as_object()->size(), assets.files.size());
  for (const auto& f : assets.files) {
    const auto* entry = files->find(f.key);
    ASSERT_NE(entry, nullptr) << f.key;
    EXPECT_EQ(*entry->find("content_type")->as_string(), f.content_type);
    EXPECT_EQ(*entry->find("plain_bytes")->as_u64(), f.plain_size);
    EXPECT_EQ(*entry->find("brotli_bytes")->as_u64(), f.brotli.size());
  }
}

}  // namespace
}  // namespace zuv::desktop::shell

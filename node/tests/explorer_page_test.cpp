#include "node/explorer_page.hpp"

#include <sodium.h>
#include <gtest/gtest.h>

#include <string>

namespace zuv::node {
namespace {

// The text between `open` and `close` in the document, or nothing.
std::string between(std::string_view page, std::string_view open, std::string_view close) {
  const auto start = page.find(open);
  if (start == std::string_view::npos) return {};
  const auto end = page.find(close, start + open.size());
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start + open.size(), end - start - open.size()));
}

std::string sha256_base64(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return out;
}

// The content rules name exactly the inline style and script as the
// document carries them, so a browser runs both and nothing else.
TEST(ExplorerPage, ContentRulesMatchTheInlineParts) {
  const std::string_view page = explorer_page_html();
  const std::string rules = between(page, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  const std::string style = between(page, "<style>", "</style>");
  const std::string script = between(page, "<script>", "</script>");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(style, explorer_page_style());
  EXPECT_EQ(script, explorer_page_script());
  EXPECT_NE(rules.find("default-src 'none'"), std::string::npos) << rules;
  EXPECT_NE(rules.find("connect-src 'self'"), std::string::npos) << rules;
  EXPECT_NE(rules.find("style-src 'sha256-" + sha256_base64(style) + "'"), std::string::npos) << rules;
  EXPECT_NE(rules.find("script-src 'sha256-" + sha256_base64(script) + "'"), std::string::npos) << rules;
  // One script, one style, nothing loaded from elsewhere.
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string_view::npos);
  EXPECT_EQ(page.find("src="), std::string_view::npos);
  EXPECT_EQ(page.find("href="), std::string_view::npos);
  // The script never hands node text to the markup parser.
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("}) {
    EXPECT_EQ(script.find(sink), std::string::npos) << sink;
  }
  EXPECT_EQ(explorer_page_html().data(), page.data()) << "built once, the same bytes every time";
}

}  // namespace
}  // namespace zuv::node

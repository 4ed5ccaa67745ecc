// Decoding a request leaves no plain copy of a password, recovery words or a
// token in freed memory: every buffer that held one is wiped before release.
#include <gtest/gtest.h>

#include "common/secret.hpp"
#include "core/json/record_reader.hpp"
#include "desktop/request.hpp"
#include "desktop/tests/freed_memory_watch.hpp"

namespace zuv::desktop {
namespace {

using testing::FreedMemoryWatch;
using testing::secret_text;

// Each secret as the page writes it and as it reads decoded. Long enough to
// live on the heap; the escaped ones are decoded through scratch buffers and
// grow past the first few capacities a string would pass through.
struct Secret {
  std::string_view written;
  std::string_view decoded;
};
constexpr Secret kPassword{"kanarya-parola-7c1e4a9b2f6d8035e91a", "kanarya-parola-7c1e4a9b2f6d8035e91a"};
constexpr Secret kEscapedPassword{R"(\u00fcK\"anarya-\/parola-4d2b90c6e1f7a358-\t-bb30f61c9e4a27d5-\u00e7ok-gizli)",
                                  "\xc3\xbcK\"anarya-/parola-4d2b90c6e1f7a358-\t-bb30f61c9e4a27d5-\xc3\xa7ok-gizli"};
constexpr Secret kWords{
    R"(kanarya sozcuk bir iki uc dort bes alti yedi sekiz dokuz on onbir oniki onuc ondort onbes onalti son\u0020)",
    "kanarya sozcuk bir iki uc dort bes alti yedi sekiz dokuz on onbir oniki onuc ondort onbes onalti son "};
constexpr Secret kToken{"kanarya-token-0f9e8d7c6b5a49382716a5b4c3d2e1f0", "kanarya-token-0f9e8d7c6b5a49382716a5b4c3d2e1f0"};

TEST(RequestSecrets, DecodingLeavesNoUnwipedCopyOfAnySecret) {
  struct Case {
    const char* why;
    SecretBytes arguments;
    Secret secret;
    bool decodes;
  };
  Case cases[] = {
      {"create: the password", secret_text({R"({"request":{"action":"create","name":"a","password":")", kPassword.written,
                                        R"("}})"}),
       kPassword, true},
      {"create: escaped words", secret_text({R"({"request":{"action":"create","name":"a","password":"p","words":")",
                                         kWords.written, R"("}})"}),
       kWords, true},
      {"unlock: an escaped password", secret_text({R"({"request":{"action":"unlock","path":"/w/a.wallet","password":")",
                                               kEscapedPassword.written, R"("}})"}),
       kEscapedPassword, true},
      {"configure: the token", secret_text({R"({"request":{"action":"configure","node":"http://127.0.0.1:1","token":")",
                                        kToken.written, R"("}})"}),
       kToken, true},
      {"recovery: an escaped password",
       secret_text({R"({"request":{"action":"recovery","password":")", kEscapedPassword.written, R"("}})"}),
       kEscapedPassword, true},
      {"refused after the password was read",
       secret_text({R"({"request":{"action":"unlock","password":")", kEscapedPassword.written, R"(","path":7}})"}),
       kEscapedPassword, false},
      {"a member the variant passes over unread",
       secret_text({R"({"request":{"action":"lock","password":")", kEscapedPassword.written, R"("}})"}), kEscapedPassword,
       true},
      {"a member beside the request",
       secret_text({R"({"request":{"action":"session"},"token":")", kEscapedPassword.written, R"("})"}), kEscapedPassword,
       true},
      {"a string where a number belongs",
       secret_text({R"({"request":{"action":"account","index":")", kEscapedPassword.written, R"("}})"}), kEscapedPassword,
       false},
      {"a string where a boolean belongs",
       secret_text({R"({"request":{"action":"receive","next":")", kEscapedPassword.written, R"("}})"}), kEscapedPassword,
       false},
      {"an unfinished text", secret_text({R"({"request":{"action":"unlock","path":"/a","password":")",
                                      kEscapedPassword.written}),
       kEscapedPassword, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    FreedMemoryWatch watch({c.secret.written, c.secret.decoded});
    {
      auto decoded = decode_request(c.arguments.view());
      EXPECT_EQ(decoded.has_value(), c.decodes);
    }
    c.arguments.clear();
    EXPECT_EQ(watch.unwiped_blocks(), 0);
  }
}

// The watch finds what it is for: the generic value tree holds the decoded
// password in a plain string, and releasing the tree leaves it behind. (Its
// own secret: what it leaves in free memory must not meet another watch.)
TEST(RequestSecrets, WatchSeesThePlainCopyOfAValueTree) {
  constexpr Secret kLeft{R"(agacta-kalan-\u00fc-6a0c2e84b1d3f597-parola)", "agacta-kalan-\xc3\xbc-6a0c2e84b1d3f597-parola"};
  const auto arguments =
      secret_text({R"({"request":{"action":"unlock","path":"/w/a.wallet","password":")", kLeft.written, R"("}})"});
  FreedMemoryWatch watch({kLeft.written, kLeft.decoded});
  {
    auto tree = read_json_value(arguments.view());
    ASSERT_TRUE(tree);
  }
  EXPECT_GE(watch.unwiped_blocks(), 1);
}

}  // namespace
}  // namespace zuv::desktop

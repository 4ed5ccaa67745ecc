#include "desktop/shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include "core/json/record_reader.hpp"
#include "desktop/request.hpp"
#include "desktop/tests/freed_memory_watch.hpp"

namespace zuv::desktop::shell {
namespace {

TEST(BridgeMessage, TakesTheCommandAndTheArgumentsAsWritten) {
  struct Case {
    const char* message;
    const char* cmd;
    const char* args;
  };
  const Case cases[] = {
      {R"({"cmd":"wallet_action","args":{"request":{"action":"session"}}})", "wallet_action",
       R"({"request":{"action":"session"}})"},
      // The arguments go on byte for byte: a repeated key is the core's to refuse.
      {R"({"cmd":"wallet_action","args":{"request":{"action":"lock","action":"x"}}})", "wallet_action",
       R"({"request":{"action":"lock","action":"x"}})"},
      {R"( { "args" : { "a" : "}\"{" , "b" : [1, {"c": "]"}] } , "cmd" : "x" } )", "x",
       R"({ "a" : "}\"{" , "b" : [1, {"c": "]"}] })"},
      {R"({"cmd":"dialog_open"})", "dialog_open", "{}"},
      {R"({"cmd":"wallet_action","args":null})", "wallet_action", "null"},
      {R"({"cmd":"wallet_action","args":"text"})", "wallet_action", R"("text")"},
      {R"({"\u0063md":"session","args":{}})", "session", "{}"},  // an escaped key is still the key
      {R"({"cmd":"\u00fc","args":[]})", "\xc3\xbc", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto call = read_bridge_call(c.message);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->cmd, c.cmd);
    EXPECT_EQ(call->args_json, c.args);
  }
}

// A message from the page read as the window reads it: the call, then (for
// wallet_action) the request decoded by the core; the window then wipes the
// message. No buffer released on the way may still hold a secret.
TEST(BridgeMessage, ReadingACallLeavesNoUnwipedCopyOfItsSecrets) {
  using testing::secret_text;
  struct Secret {
    std::string_view written, decoded;
  };
  constexpr Secret kPassword{R"(k\u00f6pr\u00fc-parola-\"5e2a71c9d04b8f36\"-ve-uzun-bir-devam\/son)",
                             "k\xc3\xb6pr\xc3\xbc-parola-\"5e2a71c9d04b8f36\"-ve-uzun-bir-devam/son"};
  constexpr Secret kWords{
      R"(kopru sozcuk alfa beta gama delta epsilon zeta eta teta iota kappa lambda mu nu ksi omikron pi\u0020)",
      "kopru sozcuk alfa beta gama delta epsilon zeta eta teta iota kappa lambda mu nu ksi omikron pi "};
  constexpr Secret kToken{"kopru-token-3c9a5e7f1b2d4068a9b8c7d6e5f40312", "kopru-token-3c9a5e7f1b2d4068a9b8c7d6e5f40312"};
  struct Case {
    const char* why;
    SecretBytes message;
    Secret secret;
    bool decodes;  // a call the core decodes into a request
  };
  Case cases[] = {
      {"create: the password",
       secret_text({R"({"cmd":"wallet_action","args":{"request":{"action":"create","name":"a","password":")",
                    kPassword.written, R"("}}})"}),
       kPassword, true},
      {"create: the words",
       secret_text({R"({"args":{"request":{"action":"create","name":"a","password":"p","words":")", kWords.written,
                    R"("}},"cmd":"wallet_action"})"}),
       kWords, true},
      {"configure: the token",
       secret_text({R"({"cmd":"wallet_action","args":{"request":{"action":"configure","node":"http://127.0.0.1:1",)"
                    R"("token":")",
                    kToken.written, R"("}}})"}),
       kToken, true},
      {"recovery: the password",
       secret_text({R"({"cmd":"wallet_action","args":{"request":{"action":"recovery","password":")",
                    kPassword.written, R"("}}})"}),
       kPassword, true},
      {"a call the core refuses",
       secret_text({R"({"cmd":"wallet_action","args":{"request":{"action":"unlock","password":")", kPassword.written,
                    R"("}}})"}),
       kPassword, false},
      {"a command the window does not offer",
       secret_text({R"({"cmd":"set_title","args":{"password":")", kPassword.written, R"("}})"}), kPassword, false},
      {"a malformed message",
       secret_text({R"({"cmd":"wallet_action","args":{"request":{"action":"unlock","path":"/a","password":")",
                    kPassword.written, R"("}},"extra":1})"}),
       kPassword, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FreedMemoryWatch watch({c.secret.written, c.secret.decoded});
    bool decoded = false;
    {
      auto call = read_bridge_call(c.message.view());
      if (call && bridge_command(call->cmd, false) == BridgeCommand::wallet_action) {
        auto request = decode_request(call->args_json);
        decoded = request.has_value();
      }
    }
    c.message.clear();
    EXPECT_EQ(decoded, c.decodes);
    EXPECT_EQ(watch.unwiped_blocks(), 0);
  }
}

TEST(BridgeMessage, RefusesWhatIsNotOneCall) {
  const char* cases[] = {
      "",
      "null",
      R"("wallet_action")",
      R"(["wallet_action", {}])",
      R"({"args":{}})",                               // no command
      R"({"cmd":7,"args":{}})",                       // not a name
      R"({"cmd":"a","cmd":"b","args":{}})",           // which one?
      R"({"cmd":"a","args":{},"args":{}})",
      R"({"cmd":"a","args":{},"extra":1})",
      R"({"cmd":"a","args":{})",                      // not JSON
      R"({"cmd":"a","args":{}} trailing)",
  };
  for (const char* m : cases) {
    auto call = read_bridge_call(m);
    ASSERT_FALSE(call) << m;
    EXPECT_EQ(call.error(), "malformed bridge message");
  }
}

TEST(BridgeMessage, EnvelopesCarryTheValueAsIsAndTheTextAsAString) {
  EXPECT_EQ(value_envelope(R"({"locked":true})").view(), R"({"value":{"locked":true}})");
  EXPECT_EQ(value_envelope("null").view(), R"({"value":null})");
  const std::string text = "C\xc3\xbczdan \"kilitli\"\n<b>";
  const auto envelope = error_envelope(text);
  auto back = read_json_value(envelope);
  ASSERT_TRUE(back);
  ASSERT_NE(back->find("error"), nullptr);
  EXPECT_EQ(*back->find("error")->as_string(), text);
  EXPECT_EQ(back->as_object()->size(), 1u);
}

TEST(BridgeMessage, KnowsItsCommandsExactly) {
  struct Case {
    const char* name;
    BridgeCommand program;     // zuv-wallet
    BridgeCommand automation;  // the WebDriver test program
  };
  const Case cases[] = {
      {"wallet_action", BridgeCommand::wallet_action, BridgeCommand::wallet_action},
      {"dialog_open", BridgeCommand::dialog_open, BridgeCommand::dialog_open},
      {"dialog_save", BridgeCommand::dialog_save, BridgeCommand::dialog_save},
      {"advance_idle_clock", BridgeCommand::unknown, BridgeCommand::advance_idle_clock},
      {"Wallet_action", BridgeCommand::unknown, BridgeCommand::unknown},
      {"wallet_action ", BridgeCommand::unknown, BridgeCommand::unknown},
      {"read_text_file", BridgeCommand::unknown, BridgeCommand::unknown},
      {"set_title", BridgeCommand::unknown, BridgeCommand::unknown},
      {"", BridgeCommand::unknown, BridgeCommand::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_command(c.name, false), c.program) << c.name;
    EXPECT_EQ(bridge_command(c.name, true), c.automation) << c.name;
  }
  EXPECT_EQ(unknown_command_text("set_title"), "command set_title not allowed");
}

TEST(BridgeMessage, ReadsDialogArguments) {
  auto open = read_dialog_args(R"({"filters":[{"name":"Zuv Wallet","extensions":["wallet"]}]})", false);
  ASSERT_TRUE(open) << open.error();
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].name, "Zuv Wallet");
  EXPECT_EQ(open->filters[0].extensions, std::vector<std::string>{"wallet"});
  EXPECT_TRUE(open->suggested_name.empty());

  auto save = read_dialog_args(
      R"({"default_name":"zuv-backup.wallet","filters":[{"name":"Encrypted Zuv Wallet","extensions":["wallet","bak"]}]})",
      true);
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(save->suggested_name, "zuv-backup.wallet");
  EXPECT_EQ(save->filters[0].extensions, (std::vector<std::string>{"wallet", "bak"}));
  EXPECT_TRUE(read_dialog_args("{}", true));

  const char* refused[] = {
      "null",
      "[]",
      R"({"default_name":"x.wallet"})",  // only the save dialog suggests a name (checked below as open)
      R"({"filters":{}})",
      R"({"filters":[{"name":"W"}]})",
      R"({"filters":[{"name":"W","extensions":[]}]})",
      R"({"filters":[{"name":"W","extensions":["*"]}]})",  // a pattern, not an extension
      R"({"filters":[{"name":"W","extensions":["a.b"]}]})",
      R"({"filters":[{"name":"W","extensions":["wallet"],"mime":"x"}]})",
      R"({"multiple":true})",
      R"({"directory":true})",
  };
  for (const char* a : refused) {
    auto r = read_dialog_args(a, false);
    ASSERT_FALSE(r) << a;
    EXPECT_EQ(r.error(), "invalid args for command dialog_open");
  }
  const char* refused_save[] = {R"({"default_name":"../x.wallet"})", R"({"default_name":7})"};
  for (const char* a : refused_save) {
    auto r = read_dialog_args(a, true);
    ASSERT_FALSE(r) << a;
    EXPECT_EQ(r.error(), "invalid args for command dialog_save");
  }
}

TEST(BridgeMessage, ReadsClockArguments) {
  auto ok = read_clock_args(R"({"seconds":300})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 300u);
  for (const char* a : {"{}", R"({"seconds":-1})", R"({"seconds":1.5})", R"({"seconds":"300"})",
                        R"({"seconds":300,"x":1})", "null"})
    EXPECT_FALSE(read_clock_args(a)) << a;
}

}  // namespace
}  // namespace zuv::desktop::shell

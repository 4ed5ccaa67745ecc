// Payment-request texts written by "receive" and read by "send", and the QR
// code of the text as an image that a QR reader reads back.
#include "desktop/payment_request.hpp"

#include <gtest/gtest.h>
#include <qrcodegen.hpp>

#include <cstdio>
#include <fstream>
#include <limits>
#include <regex>

#include "core/consensus/consensus_constants.hpp"
#include "core/encoding/shielded_address.hpp"
#include "desktop/qr_svg.hpp"
#include "desktop/tests/desktop_fixture.hpp"

namespace zuv::desktop {
namespace {

using testing::args;
using testing::call;
using testing::keys_of;
using testing::kWords;
using testing::member;
using testing::QuickWorld;
using testing::show;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(PaymentRequest, ReadingTable) {
  struct Case {
    const char* why;
    std::string recipient;
    std::uint64_t amount;
    std::string expected;  // "address <a>" or the refusal
  };
  const std::vector<Case> cases = {
      {"plain address passes unchanged", "zuvshielddev1xyz", 9, "address zuvshielddev1xyz"},
      {"prefix alone gives an empty address", "zuvpaydev:", 9, "address "},
      {"no query", "zuvpaydev:abc", 9, "address abc"},
      {"question mark with nothing after it", "zuvpaydev:abc?", 9, "address abc"},
      {"matching amount", "zuvpaydev:abc?amount_atoms=5", 5, "address abc"},
      {"one leading plus", "zuvpaydev:abc?amount_atoms=+5", 5, "address abc"},
      {"leading zeros", "zuvpaydev:abc?amount_atoms=005", 5, "address abc"},
      {"largest number", "zuvpaydev:abc?amount_atoms=18446744073709551615", kMax, "address abc"},
      {"other amount", "zuvpaydev:abc?amount_atoms=5", 6, "Ödeme talebi miktarı eşleşmiyor"},
      {"other key", "zuvpaydev:abc?amount=5", 5, "Geçersiz ödeme talebi"},
      {"key without equals sign", "zuvpaydev:abc?amount_atoms", 5, "Geçersiz ödeme talebi"},
      {"a second question mark", "zuvpaydev:a?b?amount_atoms=5", 5, "Geçersiz ödeme talebi"},
      {"nothing after the equals sign", "zuvpaydev:abc?amount_atoms=", 5, "cannot parse integer from empty string"},
      {"lone plus", "zuvpaydev:abc?amount_atoms=+", 5, "invalid digit found in string"},
      {"minus", "zuvpaydev:abc?amount_atoms=-5", 5, "invalid digit found in string"},
      {"two pluses", "zuvpaydev:abc?amount_atoms=++5", 5, "invalid digit found in string"},
      {"trailing space", "zuvpaydev:abc?amount_atoms=5 ", 5, "invalid digit found in string"},
      {"second parameter", "zuvpaydev:abc?amount_atoms=5&x=1", 5, "invalid digit found in string"},
      {"too large", "zuvpaydev:abc?amount_atoms=18446744073709551616", 0, "number too large to fit in target type"},
      {"capital prefix is an address", "ZUVPAYDEV:abc?amount_atoms=5", 6, "address ZUVPAYDEV:abc?amount_atoms=5"},
      {"leading space is an address", " zuvpaydev:abc", 6, "address  zuvpaydev:abc"},
      {"shorter than the prefix", "zuvpay", 6, "address zuvpay"},
  };
  for (const auto& c : cases) {
    auto read = read_payment_request(c.recipient, c.amount);
    EXPECT_EQ(read ? "address " + *read : read.error().message, c.expected) << c.why;
  }
}

TEST(PaymentRequest, WrittenTextsReadBack) {
  EXPECT_EQ(write_payment_request("zs1", std::nullopt), "zuvpaydev:zs1");
  EXPECT_EQ(write_payment_request("zs1", MAX_SUPPLY_ATOMS), "zuvpaydev:zs1?amount_atoms=2100000000000000");
  EXPECT_EQ(read_payment_request(write_payment_request("zs1", 42), 42).value(), "zs1");
}

// Runs a shell command and gives its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The text a QR reader finds in the SVG, rasterised as a viewer would.
std::string read_back(const std::string& svg) {
  TempDir dir;
  const auto svg_path = dir.path() / "code.svg";
  const auto png_path = dir.path() / "code.png";
  std::ofstream(svg_path) << svg;
  // Their chatter about a missing desktop bus goes to the null device.
  run("rsvg-convert -o '" + png_path.string() + "' '" + svg_path.string() + "' 2>/dev/null");
  std::string text = run("zbarimg --quiet --raw '" + png_path.string() + "' 2>/dev/null");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int svg_width(const std::string& svg) {
  std::smatch m;
  if (!std::regex_search(svg, m, std::regex("<svg [^>]*width=\"([0-9]+)\" height=\"([0-9]+)\" viewBox=\"0 0 ([0-9]+) ([0-9]+)\"")))
    return -1;
  if (m[1] != m[2] || m[1] != m[3] || m[1] != m[4]) return -2;
  return std::stoi(m[1]);
}

TEST(PaymentRequest, QrCodeReadsBackExactlyAndIsSizedInWholeModules) {
  const std::string address = shielded_address_at(*derive_spending_key(keys_of(kWords).secret.span(), 0), 0);
  for (const std::string& text : {write_payment_request(address, std::nullopt),
                                  write_payment_request(address, MAX_SUPPLY_ATOMS), std::string("zuvpaydev:")}) {
    SCOPED_TRACE(text);
    auto svg = qr_svg(text);
    ASSERT_TRUE(svg.has_value());
    EXPECT_EQ(read_back(*svg), text);

    const auto code = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()),
                                                        qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    EXPECT_EQ(code.getErrorCorrectionLevel(), qrcodegen::QrCode::Ecc::MEDIUM);
    const int across = code.getSize() + 8;
    const int width = svg_width(*svg);
    EXPECT_GE(width, 240);
    EXPECT_EQ(width % across, 0);
    EXPECT_LT(width - across, 240);  // the smallest whole module size
    EXPECT_NE(svg->find("shape-rendering=\"crispEdges\""), std::string::npos);
    EXPECT_NE(svg->find("fill=\"#fff\""), std::string::npos);
    EXPECT_NE(svg->find("fill=\"#000\""), std::string::npos);
  }
  // The 98-byte request of a plain address: version 6 at level M, 41 modules.
  const std::string plain = write_payment_request(address, std::nullopt);
  ASSERT_EQ(plain.size(), 98u);
  EXPECT_EQ(svg_width(*qr_svg(plain)), 5 * 49);
}

TEST(ReceiveRequest, AddressesRequestsAmountsAndTheIndex) {
  QuickWorld world;
  WalletApp app(world.seam, SecretBytes());
  EXPECT_EQ(call(app, args(R"({"action":"receive","next":false})")).error(), "Cüzdan kilitli");
  ASSERT_TRUE(call(app, args(R"({"action":"unlock","path":"/w/a.wallet","password":"pw"})")));
  const auto sk = derive_spending_key(keys_of(kWords).secret.span(), 0);
  ASSERT_TRUE(sk.has_value());

  const auto first = call(app, args(R"({"action":"receive","next":false})"));
  const auto again = call(app, args(R"({"action":"receive","next":false,"amount_atoms":null})"));
  EXPECT_EQ(member(first, "address"), shielded_address_at(*sk, 0));
  EXPECT_EQ(member(first, "request"), "zuvpaydev:" + shielded_address_at(*sk, 0));
  EXPECT_EQ(member(first, "address_index"), "0");
  EXPECT_EQ(show(first), show(again));
  EXPECT_EQ(read_back(member(first, "qr_svg")), member(first, "request"));

  const auto next = call(app, args(R"({"action":"receive","next":true,"amount_atoms":2100000000000000})"));
  EXPECT_EQ(member(next, "address_index"), "1");
  EXPECT_EQ(member(next, "address"), shielded_address_at(*sk, 1));
  EXPECT_EQ(member(next, "request"), "zuvpaydev:" + shielded_address_at(*sk, 1) + "?amount_atoms=2100000000000000");

  for (const char* request : {R"({"action":"receive","next":false,"amount_atoms":0})",
                              R"({"action":"receive","next":false,"amount_atoms":2100000000000001})"}) {
    EXPECT_EQ(call(app, args(request)).error(), "Geçersiz miktar") << request;
  }
  // A refused amount still moved the index on.
  EXPECT_EQ(call(app, args(R"({"action":"receive","next":true,"amount_atoms":0})")).error(), "Geçersiz miktar");
  EXPECT_EQ(member(call(app, args(R"({"action":"receive","next":false})")), "address_index"), "2");

  // At the last index there is no next one, and the index stays.
  (*app.state()->lock())->session->address_index = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(call(app, args(R"({"action":"receive","next":true})")).error(), "Adres sayacı sınırı");
  EXPECT_EQ(member(call(app, args(R"({"action":"receive","next":false})")), "address_index"), "4294967295");
  EXPECT_EQ(testing::generation(app), 1u);  // receive never moves the counter
}

}  // namespace
}  // namespace zuv::desktop

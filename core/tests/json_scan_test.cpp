// The vector scanning paths against the portable one, on inputs whose
// interesting bytes fall at every offset across 16- and 32-byte boundaries
// and at the very end of the buffer. Every input lives in a heap block of
// exactly its own size, so under AddressSanitizer a load past the end fails.
#include "core/json/json_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/json/json_reader.hpp"
#include "core/json/record_reader.hpp"

namespace zuv {
namespace {

// A copy of `bytes` with nothing readable after it.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view bytes)
      : size_(bytes.size()), data_(std::make_unique<char[]>(bytes.empty() ? 1 : bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  [[nodiscard]] const char* data() const { return data_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

std::vector<JsonScanPath> vector_paths() {
  std::vector<JsonScanPath> out;
  for (JsonScanPath p : runnable_json_scan_paths()) {
    if (p != JsonScanPath::portable) out.push_back(p);
  }
  return out;
}

TEST(JsonScanTest, PortableComesFirstAndReadersTakeTheBest) {
  const auto paths = runnable_json_scan_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), JsonScanPath::portable);
  EXPECT_EQ(current_json_scanner().path, paths.back());
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2, so the vector code always runs here.
  EXPECT_GE(paths.size(), 2u);
#endif
  {
    const ScopedJsonScanPath use(JsonScanPath::portable);
    EXPECT_EQ(current_json_scanner().path, JsonScanPath::portable);
  }
  EXPECT_EQ(current_json_scanner().path, paths.back());
}

// The scanner of `path`, kept past the scope that chose it (scanners are static).
const JsonScanner& scanner_of(JsonScanPath path) {
  const ScopedJsonScanPath use(path);
  return current_json_scanner();
}

// One byte of interest in a run of filler, at every offset of buffers up to
// 80 bytes (past two 32-byte vectors plus a tail), scanned from starts on
// both sides of each vector boundary and of the byte itself: each path must
// name the byte's own offset when it is one the scan stops at, else the end.
TEST(JsonScanTest, EveryPathStopsAtTheSameByteForEveryOffsetAndStart) {
  struct Scan {
    const char* what;
    bool white;  // white_space_end, else string_stop
    char filler;
    std::vector<unsigned char> probes;  // bytes placed into the filler
    bool (*stops)(unsigned char);
  };
  const std::vector<Scan> scans = {
      {"string runs", false, 'a',
       {'"', '\\', 0x00, 0x01, 0x09, 0x0A, 0x1F, 0x80, 0xBF, 0xC3, 0xFF, 0x20, 0x21, 0x23, 0x5B, 0x5D, 0x7F, '/'},
       [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }},
      {"white space", true, ' ',
       {'a', '"', 0x00, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, 0x21, 0x80, 0xFF, '\t', '\n', '\r', ' '},
       [](unsigned char c) { return !(c == ' ' || c == '\t' || c == '\n' || c == '\r'); }},
  };
  const auto& paths = runnable_json_scan_paths();
  for (const Scan& scan : scans) {
    for (std::size_t size = 0; size <= 80; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {  // at == size: the probe left out
        std::vector<std::size_t> starts = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, at, at + 1, size};
        if (at > 0) starts.push_back(at - 1);
        for (unsigned char probe : scan.probes) {
          std::string bytes(size, scan.filler);
          if (at < size) bytes[at] = static_cast<char>(probe);
          const ExactBuffer buffer(bytes);
          for (std::size_t from : starts) {
            if (from > size) continue;
            const std::size_t want = at < size && at >= from && scan.stops(probe) ? at : size;
            for (JsonScanPath path : paths) {
              const JsonScanner& s = scanner_of(path);
              const std::size_t got = scan.white ? s.white_space_end(buffer.data(), from, size)
                                                 : s.string_stop(buffer.data(), from, size);
              ASSERT_EQ(got, want) << scan.what << " " << json_scan_path_name(path) << " size " << size
                                   << " probe " << int(probe) << " at " << at << " from " << from;
            }
          }
        }
      }
    }
  }
}

// Random buffers whose bytes mostly do not stop the scan, so that runs of
// every length end at every kind of byte.
TEST(JsonScanTest, EveryPathAgreesOnRandomBuffers) {
  std::mt19937 rng(20261215);
  const auto paths = vector_paths();
  const JsonScanner& portable = scanner_of(JsonScanPath::portable);
  for (int round = 0; round < 2000; ++round) {
    const std::size_t size = rng() % 300;
    const unsigned sparse = 1 + rng() % 64;  // one byte in `sparse` is anything
    std::string bytes(size, ' ');
    for (auto& b : bytes) {
      if (rng() % sparse == 0) {
        b = static_cast<char>(rng() % 256);
      } else {
        b = rng() % 2 ? static_cast<char>('a' + rng() % 26) : " \t\r\n"[rng() % 4];
      }
    }
    const ExactBuffer buffer(bytes);
    const std::size_t from = size == 0 ? 0 : rng() % (size + 1);
    const std::size_t stop = portable.string_stop(buffer.data(), from, size);
    const std::size_t white = portable.white_space_end(buffer.data(), from, size);
    for (JsonScanPath path : paths) {
      ASSERT_EQ(scanner_of(path).string_stop(buffer.data(), from, size), stop) << round;
      ASSERT_EQ(scanner_of(path).white_space_end(buffer.data(), from, size), white) << round;
    }
  }
}

// Reads `document` (from an exactly sized buffer) as one string field and
// renders the outcome: "ok <text>" or the error text with its kind.
std::string read_string(std::string_view document) {
  const ExactBuffer buffer(document);
  JsonTextReader reader(buffer.view());
  auto text = reader.read_text_field();
  if (!text) return text.error().text();
  if (auto end = reader.expect_end(); !end) return end.error().text();
  return "ok " + *text;
}

// Pieces that change how a string reads, each placed after every length of
// plain text so that it straddles each 16- and 32-byte boundary; each
// document is then also cut at every length, so the piece meets the end of
// the buffer too. Where a piece is refused, the message and its column are
// known beforehand from the piece's offset; the vector paths must give
// exactly what the portable one gives.
TEST(JsonScanTest, StringsReadTheSameOnEveryPathWhereverTheirBytesFall) {
  struct Piece {
    const char* why;
    std::string bytes;
    std::string decoded;   // when read whole and closed
    std::string refusal;   // instead of decoded, when refused
    std::size_t column;    // of the refusal, from the piece's first byte
  };
  const std::string control = "control character (\\u0000-\\u001F) found while parsing a string";
  const std::vector<Piece> pieces = {
      {"nothing", "", "", "", 0},
      {"escaped quote", R"(\")", "\"", "", 0},
      {"escaped backslash", R"(\\)", "\\", "", 0},
      {"escaped line feed", R"(\n)", "\n", "", 0},
      {"u escape", R"(\u00e9)", "\xC3\xA9", "", 0},
      {"surrogate pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80", "", 0},
      {"two-byte character", "\xC3\xA9", "\xC3\xA9", "", 0},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "", 0},
      {"DEL is plain", "\x7F", "\x7F", "", 0},
      {"raw NUL", std::string(1, '\0'), "", control, 1},
      {"raw unit separator", "\x1F", "", control, 1},
      {"raw tab", "\t", "", control, 1},
      {"byte 0xFF", "\xFF", "", "invalid unicode code point", 1},
      {"stray continuation", "\x80", "", "invalid unicode code point", 1},
      {"overlong form", "\xC0\xAF", "", "invalid unicode code point", 1},
      {"bad second byte", "\xC3\x28", "", "invalid unicode code point", 2},
      {"encoded surrogate", "\xED\xA0\x80", "", "invalid unicode code point", 2},
      {"unknown escape", R"(\q)", "", "invalid escape", 2},
      {"bad hex digit", R"(\u00g0)", "", "invalid escape", 5},
      {"lone trailing surrogate", R"(\udc00)", "", "lone leading surrogate in hex escape", 6},
      {"leading surrogate alone", R"(\ud83dz)", "", "unexpected end of hex escape", 7},
  };
  const auto paths = vector_paths();
  for (const Piece& piece : pieces) {
    for (std::size_t before = 0; before <= 70; ++before) {
      const std::string plain(before, 'x');
      const std::string whole = "\"" + plain + piece.bytes + "yz\"";
      // The document read whole: its value or its refusal is known.
      const std::string expected =
          piece.refusal.empty()
              ? "ok " + plain + piece.decoded + "yz"
              : piece.refusal + " at line 1 column " + std::to_string(1 + before + piece.column);
      std::string portable;
      {
        const ScopedJsonScanPath use(JsonScanPath::portable);
        portable = read_string(whole);
      }
      ASSERT_EQ(portable, expected) << piece.why << " after " << before;
      // Every cut of it, down to the opening quote alone.
      for (std::size_t cut = 1; cut <= whole.size(); ++cut) {
        const std::string_view document(whole.data(), cut);
        std::string reference;
        {
          const ScopedJsonScanPath use(JsonScanPath::portable);
          reference = read_string(document);
        }
        for (JsonScanPath path : paths) {
          const ScopedJsonScanPath use(path);
          ASSERT_EQ(read_string(document), reference)
              << piece.why << " after " << before << " cut at " << cut << " on " << json_scan_path_name(path);
        }
      }
    }
  }
}

// White space of every length (all four kinds, and bytes that only look
// like white space) around the values of a document read whole.
TEST(JsonScanTest, WhiteSpaceReadsTheSameOnEveryPath) {
  const std::vector<std::string> runs_of = {" ", "\t", "\r\n", " \n\t\r", "\x0C", "\x0B", "\xA0"};
  const auto paths = vector_paths();
  for (const std::string& unit : runs_of) {
    for (std::size_t n = 0; n <= 70; ++n) {
      std::string run;
      while (run.size() < n) run += unit;
      run.resize(n);
      for (const std::string& document :
           {"[" + run + "1," + run + "\"a\"]" + run, run + "{" + run + "\"k\"" + run + ":" + run + "null}", run}) {
        const ExactBuffer buffer(document);
        std::string reference;
        {
          const ScopedJsonScanPath use(JsonScanPath::portable);
          auto value = read_json_value(buffer.view());
          reference = value ? std::string("ok") : value.error().text();
        }
        for (JsonScanPath path : paths) {
          const ScopedJsonScanPath use(path);
          auto value = read_json_value(buffer.view());
          ASSERT_EQ(value ? std::string("ok") : value.error().text(), reference) << "run of " << n << " on " << json_scan_path_name(path);
        }
      }
    }
  }
  // The known answers for a run of 40 spaces before a stray form feed.
  const std::string document = std::string(40, ' ') + "\x0C" + "1";
  for (JsonScanPath path : runnable_json_scan_paths()) {
    const ScopedJsonScanPath use(path);
    const ExactBuffer buffer(document);
    auto value = read_json_value(buffer.view());
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().text(), "expected value at line 1 column 41") << json_scan_path_name(path);
  }
}

}  // namespace
}  // namespace zuv

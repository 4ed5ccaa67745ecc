#pragma once
// The two inner loops of the JSON text reader, many bytes at a time: finding
// where a plain run inside a string ends, and where white space ends. On x86
// the widest path the processor runs (AVX2, else SSE2) is picked once, when
// first asked; the portable path runs everywhere and is the reference the
// others are tested and fuzzed against. No path reads outside the document's
// bytes [0, size), so nothing needs padding after it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zuv {

enum class JsonScanPath : std::uint8_t { portable, sse2, avx2 };

struct JsonScanner {
  JsonScanPath path;
  // The first offset in [from, size) holding a quote, a backslash, a control
  // byte (below 0x20) or a byte of 0x80 or above; `size` when there is none.
  std::size_t (*string_stop)(const char* data, std::size_t from, std::size_t size);
  // The first offset in [from, size) holding anything but a space, tab, line
  // feed or carriage return; `size` when there is none.
  std::size_t (*white_space_end)(const char* data, std::size_t from, std::size_t size);
};

// The paths this processor runs, portable first and the best last.
std::span<const JsonScanPath> runnable_json_scan_paths();

std::string_view json_scan_path_name(JsonScanPath path);

// The scanner a new reader takes: the best path, unless a ScopedJsonScanPath
// on this thread says otherwise.
const JsonScanner& current_json_scanner();

// For tests and the fuzzer: readers made on this thread while it lives use
// `path`, which must be one of runnable_json_scan_paths().
class ScopedJsonScanPath {
 public:
  explicit ScopedJsonScanPath(JsonScanPath path);
  ~ScopedJsonScanPath();
  ScopedJsonScanPath(const ScopedJsonScanPath&) = delete;
  ScopedJsonScanPath& operator=(const ScopedJsonScanPath&) = delete;

 private:
  const JsonScanner* previous_;
};

}  // namespace zuv

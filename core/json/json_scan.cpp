#include "core/json/json_scan.hpp"

#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZUV_JSON_SCAN_X86 1
#else
#define ZUV_JSON_SCAN_X86 0
#endif

namespace zuv {

namespace {

constexpr bool is_string_stop(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }
constexpr bool is_white(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

constexpr std::array<bool, 256> make_table(bool (*pick)(unsigned char)) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = pick(static_cast<unsigned char>(c));
  return t;
}
constexpr std::array<bool, 256> kStringStop = make_table(is_string_stop);
constexpr std::array<bool, 256> kWhite = make_table(is_white);

std::size_t string_stop_portable(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
  while (i < size && !kStringStop[static_cast<unsigned char>(data[i])]) ++i;
  return i;
}

std::size_t white_space_end_portable(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
  while (i < size && kWhite[static_cast<unsigned char>(data[i])]) ++i;
  return i;
}

#if ZUV_JSON_SCAN_X86

// Each vector step gives a bit mask of the bytes looked for. A run shorter
// than a vector at the end of the document is read with one last load that
// ends exactly at the end (reaching back over bytes already passed, whose
// bits are shifted out), or byte by byte when the whole document is shorter.

// Bytes that end a plain string run. Compared as signed bytes, everything
// from 0x80 up is negative, so one "less than 0x20" catches both the control
// bytes and the bytes that need UTF-8 checking.
inline unsigned string_stops_sse2(__m128i v) {
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                    _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

inline unsigned non_white_sse2(__m128i v) {
  const __m128i white = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
  return static_cast<unsigned>(_mm_movemask_epi8(white)) ^ 0xFFFFu;
}

template <unsigned (*Mask)(__m128i), std::size_t (*Portable)(const char*, std::size_t, std::size_t)>
std::size_t find_sse2(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
  for (; i + 16 <= size; i += 16) {
    const unsigned m = Mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
  if (i >= size) return size;
  if (size < 16) return Portable(data, i, size);
  const std::size_t last = size - 16;
  const unsigned m = Mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + last))) >> (i - last);
  return m != 0 ? i + static_cast<std::size_t>(std::countr_zero(m)) : size;
}

__attribute__((target("avx2"))) inline std::uint32_t string_stops_avx2(__m256i v) {
  const __m256i hits =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
                      _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

__attribute__((target("avx2"))) inline std::uint32_t non_white_avx2(__m256i v) {
  const __m256i white =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(white));
}

// Documents shorter than one 32-byte vector go to the SSE2 path, which has
// the same shape one size down.
template <std::uint32_t (*Mask)(__m256i), std::size_t (*Narrow)(const char*, std::size_t, std::size_t)>
__attribute__((target("avx2"))) std::size_t find_avx2(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
  for (; i + 32 <= size; i += 32) {
    const std::uint32_t m = Mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)));
    if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
  if (i >= size) return size;
  if (size < 32) return Narrow(data, i, size);
  const std::size_t last = size - 32;
  const std::uint32_t m = Mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + last))) >> (i - last);
  return m != 0 ? i + static_cast<std::size_t>(std::countr_zero(m)) : size;
}

constexpr auto string_stop_sse2 = find_sse2<string_stops_sse2, string_stop_portable>;
constexpr auto white_space_end_sse2 = find_sse2<non_white_sse2, white_space_end_portable>;
constexpr auto string_stop_avx2 = find_avx2<string_stops_avx2, string_stop_sse2>;
constexpr auto white_space_end_avx2 = find_avx2<non_white_avx2, white_space_end_sse2>;

#endif

constexpr JsonScanner kPortable{JsonScanPath::portable, string_stop_portable, white_space_end_portable};
#if ZUV_JSON_SCAN_X86
constexpr JsonScanner kSse2{JsonScanPath::sse2, string_stop_sse2, white_space_end_sse2};
constexpr JsonScanner kAvx2{JsonScanPath::avx2, string_stop_avx2, white_space_end_avx2};
#endif

const std::vector<JsonScanPath>& runnable_paths() {
  static const std::vector<JsonScanPath> paths = [] {
    std::vector<JsonScanPath> p{JsonScanPath::portable};
#if ZUV_JSON_SCAN_X86
    __builtin_cpu_init();
    // SSE2 is part of x86-64; 32-bit processors are asked.
    if (__builtin_cpu_supports("sse2")) p.push_back(JsonScanPath::sse2);
    // Reports AVX2 only when the system also saves the wide registers.
    if (__builtin_cpu_supports("avx2")) p.push_back(JsonScanPath::avx2);
#endif
    return p;
  }();
  return paths;
}

const JsonScanner& scanner_for(JsonScanPath path) {
  switch (path) {
    case JsonScanPath::portable: return kPortable;
#if ZUV_JSON_SCAN_X86
    case JsonScanPath::sse2: return kSse2;
    case JsonScanPath::avx2: return kAvx2;
#else
    case JsonScanPath::sse2:
    case JsonScanPath::avx2: break;
#endif
  }
  std::abort();  // our own bug: runnable_json_scan_paths() never offers it
}

thread_local const JsonScanner* chosen_on_thread = nullptr;

}  // namespace

std::span<const JsonScanPath> runnable_json_scan_paths() { return runnable_paths(); }

std::string_view json_scan_path_name(JsonScanPath path) {
  switch (path) {
    case JsonScanPath::portable: return "portable";
    case JsonScanPath::sse2: return "sse2";
    case JsonScanPath::avx2: return "avx2";
  }
  return "?";
}

const JsonScanner& current_json_scanner() {
  if (chosen_on_thread != nullptr) return *chosen_on_thread;
  static const JsonScanner& best = scanner_for(runnable_paths().back());
  return best;
}

ScopedJsonScanPath::ScopedJsonScanPath(JsonScanPath path) : previous_(chosen_on_thread) {
  bool runnable = false;
  for (JsonScanPath p : runnable_paths()) runnable = runnable || p == path;
  if (!runnable) std::abort();  // a test asked for a path this processor lacks
  chosen_on_thread = &scanner_for(path);
}

ScopedJsonScanPath::~ScopedJsonScanPath() { chosen_on_thread = previous_; }

}  // namespace zuv

/*
 * Counts freed heap blocks that still hold part of a registered secret, so that tests can check
 * secrets were zeroed before release. Each secret is cut into 16-byte pieces, and while a watch is
 * on, every freed block is searched for each piece. Under AddressSanitizer the search runs from
 * the sanitizer's free hook. Otherwise the program replaces global operator new and delete so that
 * every release passes through look_at. Only one FreedMemoryWatch exists at a time; it fills the
 * shared table before switching on and zeroes it after switching off.
 */
#include "desktop/tests/freed_memory_watch.hpp"

#include <malloc.h>
#include <sodium.h>
#include <string.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "common/sanitizers.hpp"

#if ZUV_ADDRESS_SANITIZER
// The sanitizer's allocator interface (GCC ships no header for it).
extern "C" {
// Declared here to match the sanitizer runtime's own signatures.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace zuv::desktop::testing {
namespace {

// Pieces start at multiples of 16 within a secret. A 40-byte secret, for example, gives pieces at
// offsets 0 and 16, and its last 8 bytes are never searched alone.
constexpr std::size_t kPiece = 16;
constexpr std::size_t kMaxSecrets = 8;
constexpr std::size_t kMaxSecret = 512;

// Written only while no watch is on; read by operator delete on any thread.
struct Watched {
  std::array<std::array<char, kMaxSecret>, kMaxSecrets> text{};
  std::array<std::size_t, kMaxSecrets> size{};
  std::size_t count = 0;
};
Watched g_watched;
std::atomic<bool> g_on{false};
std::atomic<int> g_unwiped{0};

bool holds_a_piece(const void* block, std::size_t size) {
  for (std::size_t s = 0; s < g_watched.count; ++s) {
    // The condition at + kPiece <= size stops before a partial piece.
    for (std::size_t at = 0; at + kPiece <= g_watched.size[s]; at += kPiece) {
      if (::memmem(block, size, g_watched.text[s].data() + at, kPiece) != nullptr) return true;
    }
  }
  return false;
}

void look_at(const void* block, std::size_t size) noexcept {
  // Each matching block adds one, however many pieces it holds.
  if (block != nullptr && g_on.load(std::memory_order_acquire) && holds_a_piece(block, size)) ++g_unwiped;
}

#if ZUV_ADDRESS_SANITIZER
// The sanitizer's allocator calls its free hook with every block before it
// releases it, so its own operator new and delete (and their checks) stay.
void on_allocate(const volatile void*, std::size_t) {}
void on_free(const volatile void* p) {
  const void* block = const_cast<const void*>(p);
  if (block != nullptr && g_on.load(std::memory_order_acquire)) look_at(block, __sanitizer_get_allocated_size(block));
}
void install() {
  // Static, so the hooks are installed only by the first watch; later watches reuse the result.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_allocate, on_free) != 0;
  if (!installed) throw std::logic_error("the sanitizer took no free hook");
}
#else
// Elsewhere the test program's operator delete (below) looks first.
void install() {}
#endif

}  // namespace

#if !ZUV_ADDRESS_SANITIZER
namespace {
void release(void* p) noexcept {
  if (p == nullptr) return;
  look_at(p, ::malloc_usable_size(p));
  std::free(p);
}

void* obtain(std::size_t n) {
  // Zero is raised to one byte so that new always hands back a real block, or throws.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace
#endif

FreedMemoryWatch::FreedMemoryWatch(std::initializer_list<std::string_view> secrets) {
  install();
  // Checked before the table is touched, because frees on other threads may be reading it while a
  // watch is on.
  if (g_on.load() || secrets.size() > kMaxSecrets) throw std::logic_error("one watch at a time, at most 8 secrets");
  g_watched.count = 0;
  for (const auto secret : secrets) {
    // Requires at least two pieces per secret; the upper bound is the 512-byte slot size.
    if (secret.size() < 2 * kPiece || secret.size() > kMaxSecret) throw std::logic_error("a secret of 32 to 512 bytes");
    ::memcpy(g_watched.text[g_watched.count].data(), secret.data(), secret.size());
    g_watched.size[g_watched.count++] = secret.size();
  }
  g_unwiped = 0;
  // This release store pairs with the acquire loads in look_at and on_free, so a free that sees
  // the watch on also sees the filled table.
  g_on.store(true, std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() {
  // Switched off before zeroing, so no free reads the table while it is being cleared.
  g_on.store(false, std::memory_order_release);
  sodium_memzero(&g_watched, sizeof g_watched);
}

int FreedMemoryWatch::unwiped_blocks() const { return g_unwiped.load(); }

}  // namespace zuv::desktop::testing

#if !ZUV_ADDRESS_SANITIZER
// The replaced allocation functions of the test program (the aligned forms
// keep the library's own pair).
void* operator new(std::size_t n) { return zuv::desktop::testing::obtain(n); }
void* operator new[](std::size_t n) { return zuv::desktop::testing::obtain(n); }
// Returns null on failure instead of throwing; the block still comes from malloc, so release can
// pass it to free.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
// Every non-aligned delete form goes to release, which searches the block before freeing it.
void operator delete(void* p) noexcept { zuv::desktop::testing::release(p); }
void operator delete[](void* p) noexcept { zuv::desktop::testing::release(p); }
void operator delete(void* p, std::size_t) noexcept { zuv::desktop::testing::release(p); }
void operator delete[](void* p, std::size_t) noexcept { zuv::desktop::testing::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { zuv::desktop::testing::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { zuv::desktop::testing::release(p); }
#endif

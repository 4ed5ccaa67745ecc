#pragma once
// A test seam on the program's heap: while a watch is on, every block handed
// back to operator delete is searched for pieces of the watched secrets
// before it is freed. A block that still holds one was released without
// being wiped: a plain copy of the secret existed and is left in free memory.
// The test program's operator new and delete are replaced for this
// (freed_memory_watch.cpp), so blocks freed with free() are not seen; under
// AddressSanitizer its allocator's free hook sees every block instead.
//
// Secrets of at least 32 bytes: shorter strings sit inside their std::string
// (on the stack) and never reach the heap. A piece is 16 bytes long, so any
// copy of 31 or more consecutive bytes of a secret is found.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/secret.hpp"

namespace zuv::desktop::testing {

class FreedMemoryWatch {
 public:
  // Starts watching for the secrets (at most 8, each 32 to 512 bytes; the
  // texts are copied into the watch's own static storage).
  explicit FreedMemoryWatch(std::initializer_list<std::string_view> secrets);
  ~FreedMemoryWatch();  // stops watching
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // Blocks released so far that still held a piece of a secret.
  int unwiped_blocks() const;
};

// A text assembled from its parts in a wiping buffer, so that a test building
// a message around a secret leaves no copy of its own behind.
inline SecretBytes secret_text(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const auto p : parts) size += p.size();
  SecretBytes text;
  text.reserve(size);
  for (const auto p : parts) text.append(std::span(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
  return text;
}

}  // namespace zuv::desktop::testing

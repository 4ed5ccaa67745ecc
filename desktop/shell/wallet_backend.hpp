#pragma once
// What the window needs of the wallet core, and nothing more. The window's
// main thread only decodes requests (which never takes the state lock) and
// hands them over; the core runs them on its own threads and reports each
// outcome once, on one of them. The core reports events through a sink that
// must only queue.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace zuv::desktop::shell {

// Reply JSON text (in a wiping buffer: a recovery reply holds the words), or
// the rejection text shown to the page as it stands.
using WalletReply = std::expected<SecretBytes, std::string>;
using WalletDone = std::move_only_function<void(WalletReply)>;
// An event name and its payload as JSON text; called from any thread, often
// with the state lock held: it may only queue.
using WalletEventSink = std::function<void(std::string name, std::string payload_json)>;

class WalletBackend {
 public:
  virtual ~WalletBackend() = default;

  // Decodes the arguments of wallet_action on the calling thread, secrets
  // straight into wiping buffers; `args_json` is not kept past the call (the
  // window wipes it on return). A refusal comes back at once and nothing runs
  // (`done` is dropped unused); otherwise the request is started on the
  // core's pool and `done` is called exactly once, on a pool thread.
  virtual std::expected<void, std::string> start_request(std::string_view args_json, WalletDone done) = 0;

  // The idle-lock thread; an error when it cannot be started.
  virtual std::expected<void, std::string> start_idle_watch() = 0;

  // Test program only: moves the core's clock forward and runs one idle pass,
  // off the calling thread (the pass takes the state lock); `done` gets null,
  // or the damaged state's text.
  virtual void advance_clock(std::chrono::seconds by, WalletDone done) = 0;

  // Waits up to `bound` for running requests to end; true when none is left.
  virtual bool wait_for_requests(std::chrono::milliseconds bound) = 0;
};

}  // namespace zuv::desktop::shell

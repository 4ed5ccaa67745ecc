#pragma once
// What the window does when its page's process ends (a crash, the memory
// limit, or WebKit ending it): it loads the page again, once. A page whose
// process ends again within kReloadWindow of that reload is not loaded in a
// loop: the window gives up on it.
#include <chrono>
#include <optional>
#include <string>

namespace zuv::desktop::shell {

inline constexpr std::chrono::seconds kReloadWindow{30};

class PageReloads {
 public:
  // At an end of the page's process, `now` on a monotonic clock: true to load
  // the page again (`now` is then the last reload), false to give up.
  bool reload_at(std::chrono::steady_clock::duration now);

 private:
  std::optional<std::chrono::steady_clock::duration> last_reload_;
};

// WebKit's reason for the end of a web process (WebKitWebProcessTerminationReason)
// as the program reports it: "it crashed", ...
[[nodiscard]] std::string page_process_end_reason(int reason);

}  // namespace zuv::desktop::shell

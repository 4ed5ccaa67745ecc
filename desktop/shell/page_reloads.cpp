#include "desktop/shell/page_reloads.hpp"

#include <webkit2/webkit2.h>

namespace zuv::desktop::shell {

bool PageReloads::reload_at(std::chrono::steady_clock::duration now) {
  if (last_reload_ && now - *last_reload_ < kReloadWindow) return false;
  last_reload_ = now;
  return true;
}

std::string page_process_end_reason(int reason) {
  switch (static_cast<WebKitWebProcessTerminationReason>(reason)) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "WebKit was asked to end it";
  }
  return "WebKit gave reason " + std::to_string(reason);
}

}  // namespace zuv::desktop::shell

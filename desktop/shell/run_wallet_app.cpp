#include "desktop/shell/run_wallet_app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "desktop/shell/app_context.hpp"
#include "desktop/shell/page_assets.hpp"
#include "desktop/shell/core_backend.hpp"
#include "desktop/shell/window_shell.hpp"

namespace zuv::desktop::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const PageAssets* assets = nullptr;
  std::optional<AppContext> context;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // A fault while assembling leaves no record; start-up reports it.
  try {
    job->context = build_app_context(*job->assets);
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// Why the display could not be opened, in GTK's own words where it has them.
std::string display_failure() {
  const gchar* name = gdk_get_display_arg_name();
  if (name == nullptr) name = g_getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return "cannot open display: no display is set";
  return std::string("cannot open display: ") + name;
}

}  // namespace

int run_wallet_app(int argc, char** argv) {
  const std::int64_t started_us = g_get_monotonic_time();
  // WebKit would open a remote inspector on these; a wallet offers none. The
  // test program keeps the first, which is how WebDriver reaches it.
#ifndef ZUV_WALLET_AUTOMATION
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
#endif
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");

#ifdef ZUV_WALLET_AUTOMATION
  constexpr bool adjustable_clock = true;
#else
  constexpr bool adjustable_clock = false;
#endif
  // Both live until the process ends (main leaves with _Exit): the core's
  // threads may still be using them.
  static WindowShell shell(started_us);
  static CoreBackend backend(shell.event_sink(), adjustable_clock);

  ContextJob job{&embedded_page_assets(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "zuv-wallet: the window configuration could not be built\n");
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) return fatal("Zuv Wallet runtime could not start: " + display_failure());
  shell.open(*job.context, backend);
  if (auto watch = backend.start_idle_watch(); !watch) return fatal("failed to spawn thread: " + watch.error());
  shell.run();

  // Let short work (a file being written) end; a chain download is not
  // waited for.
  backend.wait_for_requests(std::chrono::milliseconds(500));
  if (!shell.page_gone().empty()) return fatal("zuv-wallet: " + shell.page_gone());
  return 0;
}

}  // namespace zuv::desktop::shell

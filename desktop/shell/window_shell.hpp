#pragma once
// The window: one GTK window holding one web view that shows the built-in
// page and nothing else, with the bridge to the wallet core. Everything here
// runs on the main thread, except the event sink, which only queues onto the
// main loop. Built twice: as the program, and as its WebDriver test program
// (ZUV_WALLET_AUTOMATION), which alone lets WebKit's automation in.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/shell/app_context.hpp"
#include "desktop/shell/page_reloads.hpp"
#include "desktop/shell/wallet_backend.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace zuv::desktop::shell {

struct PendingReply;
struct DialogRequest;

class WindowShell {
 public:
  // `started_us`: the monotonic time (g_get_monotonic_time) when the program
  // started, for the start-up figure logged at the first page request.
  explicit WindowShell(std::int64_t started_us) : started_us_(started_us) {}
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // Safe from any thread, at any time: queues the event for the page.
  [[nodiscard]] WalletEventSink event_sink();

  // After gtk_init: creates the web context, the view and the window, shows
  // it and loads the start page. `context` must outlive the shell.
  void open(const AppContext& context, WalletBackend& backend);

  // The main loop, until the window is closed.
  void run();

  // Why the window gave up on its page (its process kept ending), or empty.
  // The program then ends with status 1 and this on standard error.
  [[nodiscard]] const std::string& page_gone() const { return page_gone_; }

  // Main-thread callbacks (public for the C signal trampolines).
  void serve(void* scheme_request);
  bool on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void answer(PendingReply* pending, std::string_view envelope);
  void dispatch_event(const std::string& name, const std::string& payload_json);
  void page_process_ended(int reason);
  void close_window();
  void window_destroyed();
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] const AppContext* context() const { return context_; }

 private:
  [[nodiscard]] bool page_is_shown() const;
  void show_dialog(PendingReply* pending, const DialogRequest& request, bool save);
  void show_page_gone();

  const AppContext* context_ = nullptr;
  std::int64_t started_us_;
  bool first_request_logged_ = false;
  WalletBackend* backend_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  PageReloads reloads_;
  std::string page_gone_;
};

}  // namespace zuv::desktop::shell

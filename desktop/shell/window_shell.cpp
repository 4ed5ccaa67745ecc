/*
 * Hosts the wallet page in one GTK window with a WebKit view, and carries traffic between the page
 * and the wallet core. open() builds an ephemeral web context that serves the page scheme through
 * serve(), injects the bridge script, and wires the policy, menu and process signals so that the
 * view only ever shows the built-in page. A page message enters on_message and becomes a heap
 * PendingReply. That reply leaves through answer() in one of three ways: at once, after a file
 * dialog, or after a backend worker posts its result back with g_idle_add. Core events reach the
 * page the same way, through event_sink and dispatch_event, so GTK and WebKit are only touched on
 * the main loop.
 */
#include "desktop/shell/window_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <string_view>

#include "core/json/json_value.hpp"
#include "desktop/shell/bridge_message.hpp"
#include "desktop/shell/bridge_script.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/shell/page_server.hpp"
#include "desktop/shell/platform.hpp"

namespace zuv::desktop::shell {

#ifdef ZUV_WALLET_AUTOMATION
// Passed to bridge_command when classifying page commands, and used for the view's
// is-controlled-by-automation property; in the plain build both get false.
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif

// One call from the page awaiting its answer. Created and answered on the
// main thread; a worker only fills in `result` before queuing it back.
struct PendingReply {
  // deliver_reply and on_dialog_response reach the shell through this pointer, so the shell has to
  // outlive every reply still pending.
  WindowShell* shell = nullptr;
  // Holds its own reference, taken in on_message and dropped in answer.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;  // the message's own: answers are made there
  // Stays empty until the callback from queue_reply stores the worker's outcome; deliver_reply
  // then sends it as a value or as an error envelope.
  WalletReply result;
};

namespace {

// Allocated by the event sink on whatever thread emits, and deleted by deliver_event on the main
// loop once it has been dispatched.
struct QueuedEvent {
  WindowShell* shell;
  std::string name;
  std::string payload_json;
};

// The page's message as GLib hands it over, wiped before it is freed.
class MessageText {
 public:
  // The length is measured once, so the destructor zeroes exactly the bytes that view() exposes.
  explicit MessageText(JSCValue* value) : text_(jsc_value_to_string(value)), size_(std::strlen(text_)) {}
  ~MessageText() {
    sodium_memzero(text_, size_);
    g_free(text_);
  }
  // Copying is deleted so the buffer is zeroed and freed exactly once.
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  // The view dangles once this object is destroyed, so anything parsed from it that keeps views
  // must be finished before then.
  std::string_view view() const { return {text_, size_}; }

 private:
  gchar* text_;
  std::size_t size_;
};

// Runs on the main loop once per queued event; returning G_SOURCE_REMOVE makes each idle source
// fire only once.
gboolean deliver_event(gpointer data) {
  auto* event = static_cast<QueuedEvent*>(data);
  event->shell->dispatch_event(event->name, event->payload_json);
  delete event;
  return G_SOURCE_REMOVE;
}

// answer() frees the PendingReply, so pending must not be used after either branch.
gboolean deliver_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  if (pending->result)
    pending->shell->answer(pending, value_envelope(pending->result->view()).view());
  else
    pending->shell->answer(pending, error_envelope(pending->result.error()));
  return G_SOURCE_REMOVE;
}

// Hands a worker's outcome back to the main loop; nothing else happens on
// the worker.
WalletDone queue_reply(PendingReply* pending) {
  // The lambda only stores the result and schedules deliver_reply, so the reply is sent and freed
  // on the main thread.
  return [pending](WalletReply result) {
    pending->result = std::move(result);
    g_idle_add(deliver_reply, pending);
  };
}

// Every request on the scheme registered in open lands here, whatever its path.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<WindowShell*>(shell)->serve(request);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer shell) {
  // TRUE tells WebKit this handler takes charge of the reply; on_message returns true on every
  // path.
  return static_cast<WindowShell*>(shell)->on_message(value, reply) ? TRUE : FALSE;
}

// Only the built-in page may be shown, in the window and in any frame.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A navigation, top-level or in a frame, goes ahead only when is_page_uri accepts its URI. Any
  // other URI, or a missing one, is ignored and the view stays where it was. For example, a link
  // to an outside site is dropped.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_page_uri(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Pop-ups are refused here, and on_create also returns no view.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // FALSE leaves response decisions to WebKit's default handling.
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return FALSE;
  }
  return FALSE;
}

// Returning null from the create signal means no new view is opened.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // When keep_editing_entries returns false, no menu is shown. Otherwise the menu is shown as that
  // call left it.
  return keep_editing_entries(menu) ? FALSE : TRUE;  // TRUE: show no menu at all
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer shell) {
  // The enum is passed as an int so the header needs no WebKit types.
  static_cast<WindowShell*>(shell)->page_process_ended(static_cast<int>(reason));
}

// Any response, including closing the dialog, destroys the main window, and window_destroyed then
// ends the main loop.
void on_page_gone_response(GtkDialog*, gint, gpointer shell) { static_cast<WindowShell*>(shell)->close_window(); }

void on_window_destroy(GtkWidget*, gpointer shell) { static_cast<WindowShell*>(shell)->window_destroyed(); }

// Answers the pending call once the native chooser closes: with the chosen path as a JSON string,
// with an error when the path is not UTF-8, or with null.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  // Starts as null, so a cancel, a close or an accept with no filename all answer null.
  std::string envelope(value_envelope("null").view());
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // The path goes back as text; a name that is not UTF-8 cannot.
      envelope = g_utf8_validate(path, -1, nullptr)
                     ? std::string(value_envelope(JsonValue(std::string(path)).dump()).view())
                     : error_envelope("Dosya yolu UTF-8 değil.");
      g_free(path);
    }
  }
  pending->shell->answer(pending, envelope);
  // Drops the reference made by gtk_file_chooser_native_new in show_dialog; the dialog is not used
  // after this.
  g_object_unref(dialog);
}

#ifdef ZUV_WALLET_AUTOMATION
// A WebDriver session drives the existing view instead of getting a new one.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer shell) {
  return static_cast<WindowShell*>(shell)->view();
}

// WebDriver reports the product and its version as the browser's.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // The session is given the info built from the context, and this code then drops its own
  // reference to it.
  const AppContext& context = *static_cast<WindowShell*>(data)->context();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(context.package_version.major),
                                      static_cast<guint64>(context.package_version.minor),
                                      static_cast<guint64>(context.package_version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
#endif

}  // namespace

// The sink may be called on a worker thread. It only allocates a QueuedEvent and posts it, so the
// shell must still exist when the idle source fires.
WalletEventSink WindowShell::event_sink() {
  return [this](std::string name, std::string payload_json) {
    g_idle_add(deliver_event, new QueuedEvent{this, std::move(name), std::move(payload_json)});
  };
}

// Call it once, after gtk_init and before run; context and backend are kept as pointers, not
// copied.
void WindowShell::open(const AppContext& context, WalletBackend& backend) {
  context_ = &context;
  backend_ = &backend;
  // Nothing the dialogs see is remembered for other programs.
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);

  // An ephemeral context keeps cookies, caches and storage in memory only.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(), on_scheme_request, this,
                                         nullptr);
#ifdef ZUV_WALLET_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The origin followed by * forms a URI match pattern, so the bridge script is injected only into
  // top-frame documents from the page origin, at document start.
  const std::string allow = std::string(kPageOrigin) + "*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  const std::string script(bridge_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kBridgeHandler);
  // Messages to this handler come with a reply object, which on_script_message passes on to
  // on_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  // The detail suffix limits the signal to this handler name.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, context_->window.developer_tools ? TRUE : FALSE);

  // The web context and the automation flag are given at construction, together with the content
  // manager and settings.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       kAutomation ? TRUE : FALSE, nullptr));
  // The view was given these objects at construction, so the local references are dropped.
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), context_->window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), context_->window.width, context_->window.height);
  // Zero-initialised. GDK_HINT_MIN_SIZE tells GTK to read only the two minimum fields set below.
  GdkGeometry geometry{};
  geometry.min_width = context_->window.min_width;
  geometry.min_height = context_->window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // A failed icon only logs a warning, and the window opens without one.
  if (GdkPixbuf* icon = draw_app_icon()) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  } else {
    g_warning("the window icon could not be drawn");
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The destroy signal is what ends the main loop, through window_destroyed.
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
  gtk_widget_show_all(window_);
  // This load goes through decide-policy like any other navigation, so the start page has to pass
  // is_page_uri to be shown.
  webkit_web_view_load_uri(view_, context_->window.start_page.c_str());
}

// Returns only after gtk_main_quit, which window_destroyed calls.
void WindowShell::run() { gtk_main(); }

// Answers and events are sent only when this returns true, so a view on any other URI, or a
// destroyed view, gets nothing.
bool WindowShell::page_is_shown() const {
  if (view_ == nullptr) return false;
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_page_uri(uri);
}

void WindowShell::serve(void* scheme_request) {
  auto* request = static_cast<WebKitURISchemeRequest*>(scheme_request);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Logged only once. Both times are in microseconds, so dividing by 1000 gives milliseconds: for
  // example, 250000 µs elapsed prints 250.0 ms.
  if (!first_request_logged_) {
    first_request_logged_ = true;
    g_debug("first page request %s, %.1f ms after start", uri.c_str(),
            static_cast<double>(g_get_monotonic_time() - started_us_) / 1000.0);
  }
  // serve_page decides the status, headers and body; this method only turns that reply into WebKit
  // objects.
  PageReply reply = serve_page(*context_->assets, context_->policy, uri);
  const gsize length = reply.body.size();
  // g_bytes_new copies the body, so the stream does not depend on reply after this method returns.
  GBytes* bytes = g_bytes_new(reply.body.data(), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), reply.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  // Once the request is finished, this method releases its own references to the response, the
  // stream and the bytes.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Every path that creates a PendingReply ends in answer(), either here or later from a worker or
// dialog callback, and answer() frees it.
bool WindowShell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Another document gets no answer at all (the view never shows one, but
  // the bridge does not count on that).
  if (!page_is_shown()) return true;
  // Both the reply and the message's JS context get their own references, so they survive when the
  // answer comes asynchronously.
  auto* pending = new PendingReply{this, webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
  // A message that is not a string is answered with an error without being read.
  if (!jsc_value_is_string(value)) {
    answer(pending, error_envelope("malformed bridge message"));
    return true;
  }
  // The message may carry a password, recovery words or the token: it is read
  // in place (the arguments stay a view into it) and wiped when the call has
  // been decoded and handed on.
  const MessageText text(value);
  // call borrows from text, so it is used only within this function.
  auto call = read_bridge_call(text.view());
  if (!call) {
    answer(pending, error_envelope(call.error()));
    return true;
  }
  switch (bridge_command(call->cmd, kAutomation)) {
    case BridgeCommand::wallet_action: {
      // A backend that starts the request answers later through the queued callback; if
      // start_request reports an error, that error is answered here.
      auto started = backend_->start_request(call->args_json, queue_reply(pending));
      if (!started) answer(pending, error_envelope(started.error()));
      break;
    }
    case BridgeCommand::dialog_open:
    case BridgeCommand::dialog_save: {
      // The command is classified again to tell which of the two cases was matched.
      const bool save = bridge_command(call->cmd, kAutomation) == BridgeCommand::dialog_save;
      // Bad arguments are answered now. Otherwise pending passes to the dialog and is answered in
      // on_dialog_response.
      auto request = read_dialog_args(call->args_json, save);
      if (!request)
        answer(pending, error_envelope(request.error()));
      else
        show_dialog(pending, *request, save);
      break;
    }
    case BridgeCommand::advance_idle_clock: {
      // The clock moves by whole seconds, and the outcome comes back through the same queued path
      // as wallet actions.
      auto seconds = read_clock_args(call->args_json);
      if (!seconds)
        answer(pending, error_envelope(seconds.error()));
      else
        backend_->advance_clock(std::chrono::seconds(*seconds), queue_reply(pending));
      break;
    }
    case BridgeCommand::unknown:
      answer(pending, error_envelope(unknown_command_text(call->cmd)));
      break;
  }
  return true;
}

// Consumes pending: the reply and context references are dropped and the struct is deleted in
// every case, even when nothing is sent.
void WindowShell::answer(PendingReply* pending, std::string_view envelope) {
  // A page that left the built-in origin meanwhile gets nothing.
  if (page_is_shown()) {
    // The static GBytes wraps envelope without owning it, so envelope must stay valid until the JS
    // string is built on the next line.
    GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
    JSCValue* value = jsc_value_new_string_from_bytes(pending->context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// Called from deliver_event on the main loop; an event for a page that is not shown is dropped.
void WindowShell::dispatch_event(const std::string& name, const std::string& payload_json) {
  if (!page_is_shown()) return;
  const std::string js = event_dispatch_script(name, payload_json);
  // No callback is given, so the script's result or error is ignored.
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WindowShell::page_process_ended(int reason) {
  // Without its process the view keeps its last frame and takes no input: a
  // window that looks alive but is not. The core still holds the session, so
  // a page loaded again starts from it (a locked wallet stays locked).
  const std::string why = page_process_end_reason(reason);
  // reload_at, given the current steady time, decides whether another reload is allowed. Per the
  // messages below, a second end within kReloadWindow seconds of a reload gives up instead.
  if (reloads_.reload_at(std::chrono::steady_clock::now().time_since_epoch())) {
    std::fprintf(stderr, "zuv-wallet: the page's process ended (%s); loading the page again\n", why.c_str());
    webkit_web_view_load_uri(view_, context_->window.start_page.c_str());
    return;
  }
  std::fprintf(stderr, "zuv-wallet: the page's process ended (%s) within %lld seconds of loading the page again\n",
               why.c_str(), static_cast<long long>(kReloadWindow.count()));
  // page_gone() exposes this text to the caller once run returns.
  page_gone_ = "the page is gone: its process ended again within " + std::to_string(kReloadWindow.count()) +
               " seconds of a reload (" + why + ")";
  show_page_gone();
}

// A modal error dialog. Its one button, or closing it, goes through on_page_gone_response and
// closes the window.
void WindowShell::show_page_gone() {
  // The reason goes to standard error, in WebKit's terms.
  const std::string detail = "Sayfanın süreci, sayfa yeniden yüklendikten sonraki " +
                             std::to_string(kReloadWindow.count()) +
                             " saniye içinde yine sona erdi. Bu mesajı kapattığınızda Zuv Wallet kapanır.";
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             "Cüzdan sayfası gösterilemiyor.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Kapat", GTK_RESPONSE_CLOSE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), context_->product_name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_page_gone_response), this);
  gtk_widget_show_all(dialog);
}

// Does nothing once the window is gone; otherwise destroying it emits destroy, which reaches
// window_destroyed.
void WindowShell::close_window() {
  if (window_ != nullptr) gtk_widget_destroy(window_);  // see window_destroyed
}

// Both pointers are cleared so page_is_shown and close_window treat the window as gone, and then
// the main loop is left.
void WindowShell::window_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  gtk_main_quit();
}

// The chooser is modal but does not block this call. pending is answered only from
// on_dialog_response.
void WindowShell::show_dialog(PendingReply* pending, const DialogRequest& request, bool save) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(save ? "Şifreli yedeği kaydet" : "Cüzdan dosyasını aç", GTK_WINDOW(window_),
                                  save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  // Local files only, because the answer is a filesystem path from gtk_file_chooser_get_filename.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save && !request.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Each extension becomes a glob pattern: for example, json gives *.json.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zuv::desktop::shell

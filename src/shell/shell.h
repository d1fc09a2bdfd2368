// The desktop shell over GTK 3 and WebKitGTK: the window `main` built from the
// configuration, the private scheme serving the embedded page, the injected
// page scripts, the invoke bridge with its key, channels, native events, the
// native menu and the plugins with their grant check. Everything here runs on
// the main thread except MainQueue::post and the Responder and ChannelSender
// implementations, which any thread may call.
#pragma once

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "foundation/invocation.h"
#include "shell/close_guard.h"
#include "shell/gobject_ptr.h"
#include "shell/main_queue.h"
#include "shell/protocol/app_context.h"
#include "shell/protocol/event_hub.h"
#include "shell/window_drag.h"

namespace quorvex::shell {

class Shell;

// A plugin's or core module's command, after the grant check.
struct PluginCall {
  std::string module;   // "window"
  std::string command;  // "set_size"
  nlohmann::json args;  // always an object
  std::shared_ptr<Responder> responder;
};

// Answers `call` with a JSON value or with a failure text.
void answer(const PluginCall& call, const nlohmann::json& value);
void refuse(const PluginCall& call, std::string_view text);

using PluginHandler = void (*)(Shell& shell, PluginCall call);

class Shell {
 public:
  // The application: takes the configuration, the invoke key and the managed
  // state; owns the window and everything of the shell until the process ends.
  Shell(AppContext context, std::string invoke_key, AppState& state);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the GTK main loop; at its first turn it creates the window, starts
  // loading the page and builds the menu. Never returns: quitting and closing
  // the last window end the process with status 0.
  [[noreturn]] void run();

  // Services for the plugins and the menu.
  const AppContext& context() const { return context_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  MainQueue& main_queue() { return queue_; }
  EventHub& events() { return events_; }
  // Sends `payload_json` to every listener of `event`.
  void emit(std::string_view event, std::string_view payload_json);
  // Hands one JSON message to the page's callback `id` (main thread).
  void deliver(uint32_t id, std::string_view json);
  // Ends the process with status 0.
  [[noreturn]] void exit_app();
  // The generation of the page now loaded; channels bound to an older one are closed.
  uint64_t page_generation() const { return page_generation_.load(std::memory_order_acquire); }
  // The height of the menu bar above the web view: on Linux the menu lives in
  // the window, so page-driven sizes add it to give the page the viewport it asks for.
  int menu_bar_height() const;
  void set_menu_bar(GtkWidget* bar) { menu_bar_ = bar; }
  // The page's viewport size in logical points that the window was created with.
  std::pair<int, int> initial_size() const { return initial_size_; }
  // The page has arranged the window (its last sizing step): show it now.
  void window_arranged() { reveal(); }
  // Moves the window for the page's current press, if it is still held.
  void request_drag() { drag_.request(); }
  // Binds channels to the page now loaded.
  std::shared_ptr<PageLink> page_link();
  // Whether quitting and closing wait for the page (close_guard.h).
  CloseGuard& close_guard() { return close_guard_; }
  // The managed state lent to the dispatcher.
  AppState& state() { return state_; }
  // Replies to a script message (main thread).
  void reply(WebKitScriptMessageReply* reply, bool ok, std::string_view json);

 private:
  void create_window();
  // Maps the window the first time it is called; later calls do nothing.
  void reveal();
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void route_plugin(PluginCall call);
  bool own_page() const;

  static gboolean first_turn(gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean reveal_fallback(gpointer self);

  // How long a page may take to arrange the window before it is shown anyway:
  // after the page has loaded, and at the latest after the window was made
  // (a page that never finishes loading).
  static constexpr guint kRevealAfterLoadMs = 1500;
  static constexpr guint kRevealAtLatestMs = 10000;

  AppContext context_;
  std::string invoke_key_;
  AppState& state_;
  MainQueue queue_;
  EventHub events_;
  GtkWindow* window_ = nullptr;  // owned by GTK until the process ends
  WebKitWebView* view_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  std::atomic<uint64_t> page_generation_{0};  // written on the main thread, read by channel senders
  std::pair<int, int> initial_size_{0, 0};
  CloseGuard close_guard_;
  WindowDrag drag_;
  bool revealed_ = false;
};

// The native menu (menu.cpp).
void setup_app_menu(Shell& shell, GtkBox* container);
void handle_menu_event(Shell& shell, std::string_view id);
// The editing command of the Edit item whose key this is, or null.
const char* edit_command_for_key(const GdkEventKey* event);
void emit_open_directory(Shell& shell);

}  // namespace quorvex::shell

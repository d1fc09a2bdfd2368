// Quitting while the page may hold unsaved notes. When the page listens to
// "window:close-requested", the menu's "退出应用" and the window's close are
// handed to it instead of ending the process: the page answers with
// plugin:window|prevent_close (it is handling the request, and later ends the
// application with plugin:window|destroy or stays) or with destroy. A page
// that answers neither within kCloseAnswerMs is closed as if nobody listened,
// and so is one that does not listen. Main thread only.
#pragma once

#include <glib.h>

#include <string_view>

namespace quorvex::shell {

class Shell;
struct PluginCall;

inline constexpr std::string_view kCloseRequestedEvent = "window:close-requested";
inline constexpr guint kCloseAnswerMs = 2000;

class CloseGuard {
 public:
  CloseGuard() = default;
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;
  ~CloseGuard();

  // True when the page was asked; false when nobody listens and the caller
  // closes as it always did.
  bool request(Shell& shell);
  // The page answered that it is handling the request: no closing on time-out.
  void hold();

 private:
  static gboolean on_no_answer(gpointer shell);
  guint timer_ = 0;  // the time-out of the request waiting for an answer, or 0
};

// plugin:window|prevent_close and plugin:window|destroy; false for any other command.
bool handle_close_command(Shell& shell, const PluginCall& call);

// Hands the window's close (its delete-event) to the guard.
void install_close_guard(Shell& shell);

}  // namespace quorvex::shell

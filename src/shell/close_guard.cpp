/*
 * The window's delete-event asks the guard, which emits the close event to listening pages and
 * arms a time-out that ends the app unless prevent_close holds it.
 */
#include "shell/close_guard.h"

#include "shell/shell.h"

namespace quorvex::shell {

CloseGuard::~CloseGuard() {
  if (timer_) g_source_remove(timer_);
}

bool CloseGuard::request(Shell& shell) {
  if (shell.events().targets(kCloseRequestedEvent).empty()) return false;
  // A second request while the first waits keeps the first one's clock.
  if (!timer_) timer_ = g_timeout_add(kCloseAnswerMs, &CloseGuard::on_no_answer, &shell);
  shell.emit(kCloseRequestedEvent, "null");
  return true;
}

void CloseGuard::hold() {
  if (!timer_) return;
  // With the timer removed, nothing ends the app on time-out; a later request arms a fresh one.
  g_source_remove(timer_);
  timer_ = 0;
}

gboolean CloseGuard::on_no_answer(gpointer shell) {
  static_cast<Shell*>(shell)->exit_app();
}

bool handle_close_command(Shell& shell, const PluginCall& call) {
  if (call.command == "prevent_close") {
    shell.close_guard().hold();
    answer(call, nullptr);
    return true;
  }
  if (call.command == "destroy") {
    answer(call, nullptr);
    // After the answer has left, as for close.
    Shell* s = &shell;
    shell.main_queue().post([s] { s->exit_app(); });
    return true;
  }
  return false;
}

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer shell) {
  auto* s = static_cast<Shell*>(shell);
  // Returning TRUE stops GTK's default handling, so the window stays open while the page decides.
  return s->close_guard().request(*s) ? TRUE : FALSE;
}

}  // namespace

void install_close_guard(Shell& shell) {
  g_signal_connect(shell.window(), "delete-event", G_CALLBACK(on_delete_event), &shell);
}

}  // namespace quorvex::shell

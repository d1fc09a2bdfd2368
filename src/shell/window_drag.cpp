#include "shell/window_drag.h"

#include <cmath>

namespace quorvex::shell {

void WindowDrag::attach(GtkWindow* window, GtkWidget* view) {
  window_ = window;
  view_ = view;
  // Connected before the web view's own handlers run, which still see every event.
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
}

gboolean WindowDrag::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* d = static_cast<WindowDrag*>(self);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  d->held_ = true;
  d->requested_ = false;
  d->press_x_ = d->last_x_ = event->x_root;
  d->press_y_ = d->last_y_ = event->y_root;
  d->last_time_ = event->time;
  return FALSE;
}

gboolean WindowDrag::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* d = static_cast<WindowDrag*>(self);
  if (event->button == GDK_BUTTON_PRIMARY) d->held_ = d->requested_ = false;
  return FALSE;
}

gboolean WindowDrag::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* d = static_cast<WindowDrag*>(self);
  if (!d->held_) return FALSE;
  if (!(event->state & GDK_BUTTON1_MASK)) {
    // The release went elsewhere (another window took it): the press is over.
    d->held_ = d->requested_ = false;
    return FALSE;
  }
  d->last_x_ = event->x_root;
  d->last_y_ = event->y_root;
  d->last_time_ = event->time;
  if (d->requested_ && d->past_threshold(event->x_root, event->y_root)) d->begin(event->time);
  return FALSE;
}

void WindowDrag::request() {
  if (!held_) return;  // the press is over: a click, not a drag
  requested_ = true;
  // The pointer may already have moved far while the request was on its way.
  if (past_threshold(last_x_, last_y_)) begin(last_time_);
}

bool WindowDrag::past_threshold(double x_root, double y_root) const {
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(view_), "gtk-dnd-drag-threshold", &threshold, nullptr);
  return std::hypot(x_root - press_x_, y_root - press_y_) >= threshold;
}

void WindowDrag::begin(guint32 time) {
  held_ = requested_ = false;
  // From where the press was, so the window keeps its offset to the pointer.
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, int(std::lround(press_x_)),
                             int(std::lround(press_y_)), time);
}

}  // namespace quorvex::shell

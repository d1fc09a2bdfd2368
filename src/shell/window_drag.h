// Moving the frameless window from the page's drag regions. The page's drag
// script asks for a move on a primary-button press; that request crosses the
// asynchronous bridge and may arrive after the button is up again (a quick
// click or a tap). So the shell watches the pointer on the web view itself:
// it remembers the press, and a requested move starts only while that press
// is still held and once the pointer has travelled past the drag threshold,
// from the press's own position and the motion's own timestamp. A click
// never starts a move, so the window manager never takes a pointer grab that
// would swallow the next click (a double click reaches the page).
// Resizing has no native frame to start from either: thin strips along the
// window's edges and squares at its corners, laid over its content, each
// show their edge's cursor and hand a primary-button press to the window
// manager as a resize from that edge, which keeps the window's minimum size.
// They are hidden while the window is maximised or full screen.
// Main thread only; owned by the Shell.
#pragma once

#include <gtk/gtk.h>

namespace quorvex::shell {

class WindowDrag {
 public:
  // Watches `view`'s pointer events; moves `window`. Both outlive this object.
  void attach(GtkWindow* window, GtkWidget* view);
  // The page asked to move the window for its latest press.
  void request();

 private:
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  bool past_threshold(double x_root, double y_root) const;
  void begin(guint32 time);

  GtkWindow* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  bool held_ = false;       // the primary button is down since press_
  bool requested_ = false;  // the page asked to move for that press
  double press_x_ = 0, press_y_ = 0;
  double last_x_ = 0, last_y_ = 0;  // where the held pointer was seen last
  guint32 last_time_ = 0;
};

// Lays the resize borders over `overlay`'s content; `window` holds the overlay.
void add_resize_borders(GtkWindow* window, GtkOverlay* overlay);

}  // namespace quorvex::shell

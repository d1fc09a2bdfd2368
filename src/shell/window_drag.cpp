#include "shell/window_drag.h"

#include <cmath>

#include "shell/gobject_ptr.h"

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

namespace {

constexpr int kEdgeWidth = 5;    // pixels of an edge strip
constexpr int kCornerSize = 12;  // pixels of a corner square, each way
constexpr char kBorderKey[] = "quorvex-resize-border";

struct Border {
  GdkWindowEdge edge;
  const char* cursor;
  GtkAlign halign, valign;
  int width, height;  // -1: along the whole side
};

// Corners last: they lie above the ends of the edge strips.
constexpr Border kBorders[] = {
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdgeWidth},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdgeWidth},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, kEdgeWidth, -1},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, kEdgeWidth, -1},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, kCornerSize, kCornerSize},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, kCornerSize, kCornerSize},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, kCornerSize, kCornerSize},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, kCornerSize, kCornerSize},
};

gboolean on_border_press(GtkWidget* widget, GdkEventButton* event, gpointer border) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  // A double click on a border does nothing more than its first press.
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  auto* b = static_cast<const Border*>(border);
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), b->edge, event->button,
                               int(std::lround(event->x_root)), int(std::lround(event->y_root)), event->time);
  return TRUE;
}

// Each overlay child gets a window of its own, just its size: the cursor is set there.
void on_border_realize(GtkWidget* widget, gpointer border) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GObjectPtr<GdkCursor> cursor(
      gdk_cursor_new_from_name(gdk_window_get_display(window), static_cast<const Border*>(border)->cursor));
  gdk_window_set_cursor(window, cursor.get());
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer overlay) {
  constexpr int fixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  bool show = !(event->new_window_state & fixed);
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* child = children; child; child = child->next)
    if (g_object_get_data(G_OBJECT(child->data), kBorderKey))
      gtk_widget_set_visible(GTK_WIDGET(child->data), show);
  return FALSE;
}

}  // namespace

void add_resize_borders(GtkWindow* window, GtkOverlay* overlay) {
  for (const Border& b : kBorders) {
    GtkWidget* strip = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
    gtk_widget_set_halign(strip, b.halign);
    gtk_widget_set_valign(strip, b.valign);
    gtk_widget_set_size_request(strip, b.width, b.height);
    gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
    g_object_set_data(G_OBJECT(strip), kBorderKey, const_cast<Border*>(&b));
    g_signal_connect(strip, "button-press-event", G_CALLBACK(on_border_press), const_cast<Border*>(&b));
    g_signal_connect_after(strip, "realize", G_CALLBACK(on_border_realize), const_cast<Border*>(&b));
    gtk_overlay_add_overlay(overlay, strip);
  }
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), overlay);
}

}  // namespace quorvex::shell

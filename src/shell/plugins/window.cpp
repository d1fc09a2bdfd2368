// Window operations on the one window, in logical points (GTK's own units).
#include "shell/plugins/plugins.h"

namespace quorvex::shell::plugins {

namespace {

std::optional<int> size_arg(const PluginCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number() || it->get<double>() < 1 || it->get<double>() > 1e5)
    return std::nullopt;
  return static_cast<int>(it->get<double>() + 0.5);
}

// A resize the window system has not confirmed yet: gtk_window_get_size
// reports the old size until it does, and centring right after a resize
// (as the sign-in page does) must use the new one.
struct RequestedSize {
  int width;
  int height;
  gint64 at;  // monotonic time of the request
};
constexpr char kRequestedSize[] = "quorvex-requested-size";
constexpr gint64 kResizeSettles = G_USEC_PER_SEC;

void remember_requested_size(GtkWindow* window, int width, int height) {
  g_object_set_data_full(G_OBJECT(window), kRequestedSize,
                         new RequestedSize{width, height, g_get_monotonic_time()},
                         [](gpointer p) { delete static_cast<RequestedSize*>(p); });
}

void center(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor =
      gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w, h;
  gtk_window_get_size(window, &w, &h);
  auto* requested = static_cast<RequestedSize*>(g_object_get_data(G_OBJECT(window), kRequestedSize));
  if (requested && g_get_monotonic_time() - requested->at < kResizeSettles) {
    w = requested->width;
    h = requested->height;
  }
  gtk_window_move(window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

}  // namespace

void window(Shell& shell, PluginCall call) {
  GtkWindow* w = shell.window();
  const std::string& c = call.command;
  if (handle_close_command(shell, call)) return;
  if (c == "close") {
    answer(call, nullptr);
    // After the answer has left: closing the last window ends the process.
    // A window not shown yet takes no close request: it is simply destroyed.
    shell.main_queue().post([w] {
      if (gtk_widget_get_realized(GTK_WIDGET(w)))
        gtk_window_close(w);
      else
        gtk_widget_destroy(GTK_WIDGET(w));
    });
    return;
  }
  if (c == "minimize") return gtk_window_iconify(w), answer(call, nullptr);
  // Maximising and centring end the page's arrangements of the window: the
  // workspace's and the sign-in card's. The window is shown from then on.
  if (c == "maximize") return gtk_window_maximize(w), shell.window_arranged(), answer(call, nullptr);
  if (c == "unmaximize") return gtk_window_unmaximize(w), answer(call, nullptr);
  if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
    return answer(call, nullptr);
  }
  if (c == "set_size" || c == "set_min_size") {
    auto width = size_arg(call, "width"), height = size_arg(call, "height");
    if (!width || !height)
      return refuse(call, "invalid args for command `" + c + "`: width and height must be positive numbers");
    // Sizes are the page's viewport; the menu bar comes on top.
    int extra = shell.menu_bar_height();
    if (c == "set_size") {
      // Also before the window is shown, where it would otherwise map maximised.
      gtk_window_unmaximize(w);
      gtk_window_resize(w, *width, *height + extra);
      remember_requested_size(w, *width, *height + extra);
    } else {
      GdkGeometry hints{};
      hints.min_width = *width;
      hints.min_height = *height + extra;
      gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    return answer(call, nullptr);
  }
  if (c == "set_position") {
    auto x = call.args.find("x"), y = call.args.find("y");
    if (x == call.args.end() || !x->is_number() || y == call.args.end() || !y->is_number())
      return refuse(call, "invalid args for command `set_position`: x and y must be numbers");
    gtk_window_move(w, x->get<int>(), y->get<int>());
    return answer(call, nullptr);
  }
  if (c == "center") return center(w), shell.window_arranged(), answer(call, nullptr);
  if (c == "set_focus") return gtk_window_present(w), answer(call, nullptr);
  if (c == "start_dragging") return shell.request_drag(), answer(call, nullptr);
  if (c == "is_maximized") return answer(call, static_cast<bool>(gtk_window_is_maximized(w)));
  if (c == "is_focused") return answer(call, static_cast<bool>(gtk_window_has_toplevel_focus(w)));
  if (c == "is_visible") return answer(call, static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
  if (c == "is_decorated") return answer(call, static_cast<bool>(gtk_window_get_decorated(w)));
  if (c == "is_resizable") return answer(call, static_cast<bool>(gtk_window_get_resizable(w)));
  if (c == "title") return answer(call, gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  if (c == "scale_factor") return answer(call, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  if (c == "inner_size" || c == "outer_size") {
    int width, height;
    gtk_window_get_size(w, &width, &height);
    // The inner size is the page's viewport, below the menu bar.
    if (c == "inner_size") height -= shell.menu_bar_height();
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    // Physical pixels, as the page's size queries expect.
    return answer(call, {{"width", width * scale}, {"height", height * scale}});
  }
  if (c == "inner_position" || c == "outer_position") {
    int x, y;
    gtk_window_get_position(w, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return answer(call, {{"x", x * scale}, {"y", y * scale}});
  }
  unsupported(call);
}

}  // namespace quorvex::shell::plugins

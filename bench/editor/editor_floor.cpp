// The floor for the keystroke benchmark: a GTK window with one web view that
// loads one page from a custom scheme, drawn on the processor as the
// application's view is. The page (floor/floorPage.ts, bundled by
// keylatency.mjs) holds a CodeMirror editor alone; what it posts to the
// "floor" message handler is printed on standard output, one line each.
//   editor-floor --root DIR [--query TEXT] [--size WxH] [--maximize] [--transparent] [--automation]
// serves DIR's files at floor://localhost/ and opens index.html?TEXT;
// --automation marks the view as controlled by automation, as the
// application's is in the build the end-to-end harness drives.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string root;

const char* content_type(const std::string& path) {
  auto ends = [&](const char* suffix) {
    size_t n = std::strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  return "text/plain; charset=utf-8";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  g_autofree gchar* bytes = nullptr;
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  std::string file = root + path;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &bytes, &size, &error)) {
    if (!error) error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(g_steal_pointer(&bytes), static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  g_autofree gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string query;
  int width = 1280, height = 780;
  bool maximize = false, transparent = false, automation = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--query" && i + 1 < argc) {
      query = argv[++i];
    } else if (arg == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
      ++i;
    } else if (arg == "--maximize") {
      maximize = true;
    } else if (arg == "--transparent") {
      transparent = true;
    } else if (arg == "--automation") {
      automation = true;
    } else {
      std::fprintf(stderr, "editor-floor: bad argument %s\n", argv[i]);
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr,
                 "usage: editor-floor --root DIR [--query TEXT] [--size WxH] [--maximize] [--transparent] "
                 "[--automation]\n");
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, "floor");
  g_signal_connect(manager, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                              "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // As in the application (its developer tools are on); it also lets the
  // remote inspector trace the page (frametrace.mjs).
  webkit_settings_set_enable_developer_extras(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "editor-floor");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (transparent) {
    // As the application's window: an RGBA visual and a clear view background.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  if (maximize) gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::string url = "floor://localhost/index.html" + (query.empty() ? "" : "?" + query);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}

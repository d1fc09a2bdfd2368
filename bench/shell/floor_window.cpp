// The floor for the start-up benchmark: the least a WebKitGTK application
// can do to show one page. A GTK window without decorations, centred, with
// one web view that loads a single page from a custom scheme, shown at once.
// The page (floor_page.html, embedded at build time) draws the blocks the
// sign-in card draws, in the same colours and at the same places. With
// --software the view never uses GL, as the application's does (on a machine
// without a GPU, WebKit's default emulates GL on the processor).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "floor_page.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(floor_page, sizeof floor_page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof floor_page - 1, "text/html");
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 540);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  if (argc > 1 && std::strcmp(argv[1], "--software") == 0)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

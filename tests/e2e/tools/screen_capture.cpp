// What the test display shows, read from the X server: the whole screen (or a
// part) as a PNG file, or the colours of single pixels. The end-to-end tests
// use it where the web view's own screenshot cannot see: the window's menu
// bar, an open menu, the desktop around the window.
//   screen-capture FILE.png [X Y W H]
//   screen-capture --pixels X,Y [X,Y]...   prints one RRGGBB per point
//   screen-capture --cursor                 prints the pointer's cursor's name
#include <X11/extensions/Xfixes.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  gdk_init(&argc, &argv);
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  if (argc == 2 && !std::strcmp(argv[1], "--cursor")) {
    // The name the cursor was loaded by from its theme ("e-resize"), empty for a nameless one.
    XFixesCursorImage* image = XFixesGetCursorImage(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
    if (!image) return 1;
    std::printf("%s\n", image->name ? image->name : "");
    XFree(image);
    return 0;
  }
  if (argc >= 2 && !std::strcmp(argv[1], "--pixels")) {
    GdkPixbuf* screen = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (!screen) return 1;
    const guchar* data = gdk_pixbuf_read_pixels(screen);
    int stride = gdk_pixbuf_get_rowstride(screen), channels = gdk_pixbuf_get_n_channels(screen);
    for (int i = 2; i < argc; ++i) {
      int x, y;
      if (std::sscanf(argv[i], "%d,%d", &x, &y) != 2 || x < 0 || y < 0 || x >= width || y >= height) {
        std::printf("none\n");
        continue;
      }
      const guchar* p = data + y * stride + x * channels;
      std::printf("%02x%02x%02x\n", p[0], p[1], p[2]);
    }
    g_object_unref(screen);
    return 0;
  }
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: screen-capture FILE.png [X Y W H] | --pixels X,Y...\n");
    return 2;
  }
  int x = 0, y = 0, w = width, h = height;
  if (argc == 6)
    x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
  if (!shot) return 1;
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
  if (error) std::fprintf(stderr, "screen-capture: %s\n", error->message), g_error_free(error);
  g_object_unref(shot);
  return saved ? 0 : 1;
}

// The native menu: "文件" with the two items the shell acts on, "编辑" with
// the standard editing items, which act on the focused web view. On Linux the
// menu bar sits in the window, above the web view.
#include <gtk/gtk.h>

#include "shell/shell.h"

namespace quorvex::shell {

namespace {

struct EditItem {
  const char* id;
  const char* label;
  const char* command;  // WebKit editing command
  guint key;
  GdkModifierType mods;
  bool by_key = false;  // the menu item does what its key does
};

constexpr EditItem edit_items[] = {
    {"undo", "撤销", WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z, GDK_CONTROL_MASK, true},
    {"redo", "重做", WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z,
     GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), true},
    {nullptr, nullptr, nullptr, 0, GdkModifierType(0)},
    {"cut", "剪切", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x, GDK_CONTROL_MASK},
    {"copy", "复制", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c, GDK_CONTROL_MASK},
    {"paste", "粘贴", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v, GDK_CONTROL_MASK},
    {"select_all", "全选", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a, GDK_CONTROL_MASK, true},
};

void on_item_activate(GtkMenuItem* item, gpointer shell) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quorvex-menu-id"));
  handle_menu_event(*static_cast<Shell*>(shell), id ? id : "");
}

// Sends the item's key to the window as if typed: the page acts on it first
// (the note editor keeps its own undo history, which the web view's undo list
// does not hold, and selects the whole note, of which the web view's select
// all sees only the lines drawn), and a key the page leaves alone runs the web
// view's command (on_key_press).
void send_key(GtkWindow* window, guint key, GdkModifierType mods) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window));
  if (!target) return;
  GdkDisplay* display = gdk_window_get_display(target);
  GdkKeymapKey* raw_entries = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &raw_entries, &count))
    return;
  GFreePtr<GdkKeymapKey> entries(raw_entries);
  const GdkKeymapKey entry = entries.get()[0];
  const guint keyval = (mods & GDK_SHIFT_MASK) ? gdk_keyval_to_upper(key) : key;
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEventPtr owned(gdk_event_new(type));
    GdkEvent* event = owned.get();
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = gtk_get_current_event_time();
    event->key.state = mods;
    event->key.keyval = keyval;
    event->key.hardware_keycode = static_cast<guint16>(entry.keycode);
    event->key.group = static_cast<guint8>(entry.group);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
  }
}

void on_edit_activate(GtkMenuItem* item, gpointer shell_ptr) {
  Shell& shell = *static_cast<Shell*>(shell_ptr);
  const auto* e = static_cast<const EditItem*>(g_object_get_data(G_OBJECT(item), "quorvex-edit-item"));
  if (e->by_key)
    send_key(shell.window(), e->key, e->mods);
  else
    webkit_web_view_execute_editing_command(shell.view(), e->command);
}

// Colours and sizes of the page's theme: the title bar's ground, the
// secondary text at 13 px, the primary colour under the hovered title; the
// open menus on the surface colour with the default border.
constexpr char kMenuCss[] = R"css(
menubar#quorvex-menu {
  background-color: #eef1f6;
  border-radius: 14px 14px 0 0;
  border: none;
  box-shadow: none;
  font-family: "Noto Sans CJK SC", sans-serif;
  font-size: 13px;
}
menubar#quorvex-menu.maximized { border-radius: 0; }
menubar#quorvex-menu > menuitem { color: #4b5563; padding: 4px 10px; }
menubar#quorvex-menu > menuitem:hover { color: #1f2937; box-shadow: inset 0 -2px #3b82f6; }
menu.quorvex-menu, .quorvex-menu menu {
  background-color: #ffffff;
  border: 1px solid #d9dee8;
  font-family: "Noto Sans CJK SC", sans-serif;
  font-size: 13px;
}
menu.quorvex-menu menuitem { color: #1f2937; }
menu.quorvex-menu menuitem:hover { background-color: #e2e8f1; color: #1f2937; }
menu.quorvex-menu menuitem accelerator { color: #8b92a2; }
)css";

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer bar) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(bar));
  if (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
    gtk_style_context_add_class(style, "maximized");
  else
    gtk_style_context_remove_class(style, "maximized");
  return FALSE;
}

GtkWidget* submenu(GtkWidget* bar, const char* label) {
  GtkWidget* top = gtk_menu_item_new_with_label(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(menu), "quorvex-menu");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

}  // namespace

void setup_app_menu(Shell& shell, GtkBox* container) {
  GtkWidget* bar = gtk_menu_bar_new();
  gtk_widget_set_name(bar, "quorvex-menu");

  GtkWidget* file = submenu(bar, "文件");
  for (auto [id, label] : {std::pair{"open_directory", "打开目录"}, std::pair{"quit", "退出应用"}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_widget_set_name(item, id);
    g_object_set_data(G_OBJECT(item), "quorvex-menu-id", const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &shell);
    gtk_menu_shell_append(GTK_MENU_SHELL(file), item);
  }

  GtkWidget* edit = submenu(bar, "编辑");
  for (const EditItem& e : edit_items) {
    if (!e.label) {
      gtk_menu_shell_append(GTK_MENU_SHELL(edit), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(e.label);
    gtk_widget_set_name(item, e.id);
    // The label shows the key; the web view or on_key_press acts on it.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), e.key, e.mods);
    g_object_set_data(G_OBJECT(item), "quorvex-edit-item", const_cast<EditItem*>(&e));
    g_signal_connect(item, "activate", G_CALLBACK(on_edit_activate), &shell);
    gtk_menu_shell_append(GTK_MENU_SHELL(edit), item);
  }

  // The bar is the top of the page's card: the title bar's ground and type,
  // rounded like the card while the window is not maximised. The window is
  // transparent, so the bar paints its own ground.
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kMenuCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(shell.window(), "window-state-event", G_CALLBACK(on_window_state), bar);
  gtk_box_pack_start(container, bar, FALSE, FALSE, 0);
  shell.set_menu_bar(bar);
  gtk_widget_show_all(bar);
}

const char* edit_command_for_key(const GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  for (const EditItem& e : edit_items)
    if (e.label && e.key == key && e.mods == mods) return e.command;
  return nullptr;
}

void handle_menu_event(Shell& shell, std::string_view id) {
  // A page that listens writes its unsaved notes first (close_guard.h).
  if (id == "quit" && !shell.close_guard().request(shell)) shell.exit_app();
  if (id == "open_directory") emit_open_directory(shell);
}

void emit_open_directory(Shell& shell) {
  shell.emit("menu:open_directory", "null");
}

}  // namespace quorvex::shell

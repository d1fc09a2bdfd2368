// The window `main`, its web view and what the page needs before its own
// script runs: the private scheme, the bridge handler and the page scripts.
#include <cstdio>

#include "shell/plugins/plugins.h"
#include "shell/protocol/bridge_protocol.h"
#include "shell/shell.h"

namespace quorvex::shell {

namespace {

void add_script(WebKitUserContentManager* manager, std::string_view source,
                WebKitUserContentInjectedFrames frames) {
  std::string text(source);
  UserScriptPtr script(webkit_user_script_new(text.c_str(), frames,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

void set_icon(GtkWindow* window, const embedded::Blob& rgba) {
  if (rgba.size != 32 * 32 * 4) return;
  GObjectPtr<GdkPixbuf> icon(
      gdk_pixbuf_new_from_data(rgba.data, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
  gtk_window_set_icon(window, icon.get());
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer view) {
  // Ctrl+Shift+I opens the developer tools, as Cmd+Option+I does on macOS.
  auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && gdk_keyval_to_lower(event->keyval) == GDK_KEY_i) {
    webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view)));
    return TRUE;
  }
  // The Edit items' keys go to the page first: the note editor keeps its own
  // undo history. A key the page leaves alone comes back from the web view,
  // and then runs the item's command, as the web view binds no undo or redo
  // key of its own in a plain text field.
  if (const char* command = edit_command_for_key(event)) {
    if (gtk_window_propagate_key_event(GTK_WINDOW(window), event)) return TRUE;
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
    return TRUE;
  }
  return FALSE;
}

// The web view's own menu offers Back, Forward, Stop and Reload. The page is
// the application: a reload drops every tab's unsaved text without a word.
// The editing items and the inspector stay; a menu left empty is not shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: webkit_context_menu_remove(menu, item); break;
      default: break;
    }
  }
  // Separators only between items.
  bool after_item = false;
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && !after_item) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    after_item = !separator;
    ++i;
  }
  if (guint n = webkit_context_menu_get_n_items(menu); n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

void on_destroy(GtkWidget*, gpointer shell) {
  // The last (only) window closed.
  static_cast<Shell*>(shell)->exit_app();
}

#ifdef QUORVEX_AUTOMATION
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "quorvex");
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}
#endif

}  // namespace

void Shell::create_window() {
  const WindowConfig& w = context_.window;
  WebKitWebContext* web_context = webkit_web_context_get_default();
#ifdef QUORVEX_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context, TRUE);
#endif
  webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(),
                                         &Shell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  GObjectPtr<WebKitUserContentManager> owned_manager(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = owned_manager.get();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, std::string(kMessageHandlerName).c_str(), nullptr);
  g_signal_connect(manager,
                   ("script-message-with-reply-received::" + std::string(kMessageHandlerName)).c_str(),
                   G_CALLBACK(&Shell::on_script_message), this);
  // The bridge goes to the top frame only, so the key stays in our page.
  add_script(manager, render_bridge_script(embedded::bridge_script.text(), invoke_key_),
             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  add_script(manager, embedded::drag_script.text(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  add_script(manager, embedded::dialog_script.text(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  add_script(manager, embedded::opener_script.text(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

#ifdef QUORVEX_AUTOMATION
  bool automated = true;
#else
  bool automated = false;
#endif
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                   manager, "is-controlled-by-automation", automated, nullptr));
  owned_manager.reset();  // the view holds its own reference
#ifdef QUORVEX_AUTOMATION
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), view_);
#endif

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, w.devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The page needs no 3D and no WebGL. Without a GPU, GL is emulated on the
  // processor, and starting it costs the first paint several hundred
  // milliseconds; drawn on the processor from the start it costs tens.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // Loading starts before the window and its menu are made: starting the web
  // process is the longest step before the first paint, and the page's first
  // invocation is served only after this turn of the loop, once they exist.
  std::string url = std::string(kPageOrigin) + "/" + std::string(w.url);
  webkit_web_view_load_uri(view_, url.c_str());
  plugins::warm_secrets();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  std::string title(w.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_decorated(window_, w.decorations);
  gtk_window_set_resizable(window_, w.resizable);
  if (w.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (w.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // Without decorations GTK draws no frame and no shadow (shadow false).
  set_icon(window_, context_.icon_rgba);

  // The menu bar and the web view, with the resize borders laid over both.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(overlay), box);
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // File drops (drag_drop false) never reach the shell: the page keeps its own
  // drag and drop, and decide-policy keeps the view from loading a dropped file.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), view_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  install_close_guard(*this);
  drag_.attach(window_, GTK_WIDGET(view_));
  if (w.resizable) add_resize_borders(window_, GTK_OVERLAY(overlay));

  // The set-up hook: the menu exists before the first invocation is served,
  // since invocations are handled only after this turn of the loop returns.
  setup_app_menu(*this, GTK_BOX(box));

  // Sizes, the configured ones as those the page sets, are the page's
  // viewport: the in-window menu bar comes on top of them.
  int menu = menu_bar_height();
  gtk_window_set_default_size(window_, w.width, w.height + menu);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height + menu;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  initial_size_ = {w.width, w.height};
  if (w.maximized) gtk_window_maximize(window_);

  // The window is mapped once the page has arranged it (reveal), so the user
  // never sees a stage the page is about to replace; a page that never
  // arranges it is shown a little after it has loaded, or at the latest here.
  gtk_widget_show_all(overlay);
  g_timeout_add(kRevealAtLatestMs, &Shell::reveal_fallback, this);
}

void Shell::reveal() {
  if (revealed_ || !window_) return;
  revealed_ = true;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

gboolean Shell::reveal_fallback(gpointer self) {
  static_cast<Shell*>(self)->reveal();
  return G_SOURCE_REMOVE;
}

}  // namespace quorvex::shell

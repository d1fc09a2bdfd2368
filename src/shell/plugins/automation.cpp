// Test-only commands, compiled into automation builds alone: activate a menu
// item as a click would, send a burst of channel messages from a worker, and
// point the GitHub hosts at a loopback stand-in.
#include <thread>

#include "shell/plugins/plugins.h"

namespace quorvex::shell {

#ifdef QUORVEX_AUTOMATION
namespace {

GtkWidget* find_named(GtkWidget* widget, const std::string& name) {
  if (name == gtk_widget_get_name(widget)) return widget;
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
      if (GtkWidget* found = find_named(sub, name)) return found;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = find_named(GTK_WIDGET(l->data), name);
  return found;
}

// The dialog the page has open, if any; a message shown over another dialog first.
GtkDialog* open_dialog() {
  g_autoptr(GList) windows = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* l = windows; l; l = l->next) {
    if (!GTK_IS_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    if (!found || GTK_IS_MESSAGE_DIALOG(l->data)) found = GTK_DIALOG(l->data);
  }
  return found;
}

// A button to press once the dialog has settled.
struct PendingPress {
  GObjectPtr<GtkDialog> dialog;
  std::string label;
};

// Presses the button labelled `label` of the open dialog, as the user would.
bool press(GtkDialog* dialog, const std::string& label) {
  for (int response :
       {0, 1, 2, 3, int(GTK_RESPONSE_ACCEPT), int(GTK_RESPONSE_CANCEL), int(GTK_RESPONSE_OK)}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (button && GTK_IS_BUTTON(button) && label == gtk_button_get_label(GTK_BUTTON(button))) {
      gtk_dialog_response(dialog, response);
      return true;
    }
  }
  return false;
}

}  // namespace

void route_automation(Shell& shell, PluginCall call) {
  if (call.command == "activate_menu") {
    auto id = plugins::text_arg(call, "id");
    GtkWidget* item = id ? find_named(GTK_WIDGET(shell.window()), *id) : nullptr;
    if (!item || !GTK_IS_MENU_ITEM(item)) return refuse(call, "no menu item " + id.value_or(""));
    answer(call, nullptr);
    // After the answer, as a click would come: quit does not return.
    shell.main_queue().post([item] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); });
    return;
  }
  if (call.command == "answer_dialog") {
    GtkDialog* dialog = open_dialog();
    if (!dialog) return refuse(call, "no dialog is open");
    auto folder = plugins::text_arg(call, "folder");
    // A file: URI names any folder, also one whose name is not UTF-8.
    auto folder_uri = plugins::text_arg(call, "folderUri");
    if (folder || folder_uri) {
      if (folder)
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder->c_str());
      else
        gtk_file_chooser_set_current_folder_uri(GTK_FILE_CHOOSER(dialog), folder_uri->c_str());
      // The chooser moves to the folder asynchronously; press once it is there.
      // The timer's source owns the press, and with it a reference to the
      // dialog, until the source is gone, fired or not.
      auto* pending = new PendingPress{GObjectPtr<GtkDialog>(GTK_DIALOG(g_object_ref(dialog))),
                                       plugins::text_arg(call, "button").value_or("")};
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 500,
          [](gpointer p) -> gboolean {
            auto* pending = static_cast<PendingPress*>(p);
            press(pending->dialog.get(), pending->label);
            return G_SOURCE_REMOVE;
          },
          pending, [](gpointer p) { delete static_cast<PendingPress*>(p); });
      return answer(call, nullptr);
    }
    // The answer is the message box's text, so a test can check what the user was asked.
    nlohmann::json shown = nullptr;
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
      gchar* raw = nullptr;
      g_object_get(dialog, "text", &raw, nullptr);
      GCharPtr text(raw);
      if (text) shown = text.get();
    }
    if (auto button = plugins::text_arg(call, "button")) {
      if (!press(dialog, *button)) return refuse(call, "no button " + *button);
    } else {
      gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);  // closed without a button
    }
    return answer(call, shown);
  }
  if (call.command == "set_github_hosts") {
    auto web = plugins::text_arg(call, "web"), api = plugins::text_arg(call, "api");
    if (!web || !api) return refuse(call, "set_github_hosts needs web and api");
    // Workers read the hosts; none exists before the first asynchronous command.
    if (shell.state().runtime.started())
      return refuse(call, "set_github_hosts must come before the first asynchronous command");
    shell.state().github = {*web, *api};
    return answer(call, nullptr);
  }
  if (call.command == "dialog_text") {
    GtkDialog* dialog = open_dialog();
    if (!dialog) return answer(call, nullptr);
    if (!GTK_IS_MESSAGE_DIALOG(dialog)) return answer(call, "");
    gchar* raw = nullptr;
    g_object_get(dialog, "text", &raw, nullptr);
    GCharPtr text(raw);
    return answer(call, text ? text.get() : "");
  }
  if (call.command == "dialog_folder") {
    GtkDialog* dialog = open_dialog();
    if (!dialog || !GTK_IS_FILE_CHOOSER(dialog)) return answer(call, nullptr);
    GCharPtr folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
    return answer(call, folder ? nlohmann::json(folder.get()) : nlohmann::json(nullptr));
  }
  if (call.command == "initial_size") {
    auto [w, h] = shell.initial_size();
    return answer(call, {{"width", w}, {"height", h}});
  }
  if (call.command == "channel_burst") {
    auto channel = plugins::text_arg(call, "onEvent");
    auto count = call.args.find("count");
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!channel || !channel->starts_with(prefix) || count == call.args.end() || !count->is_number_unsigned())
      return refuse(call, "channel_burst needs onEvent and count");
    uint32_t id = static_cast<uint32_t>(std::stoul(channel->substr(prefix.size())));
    uint64_t n = count->get<uint64_t>();
    auto sender = shell.page_link()->bind_channel(id);
    std::thread([sender, n, responder = call.responder] {
      for (uint64_t i = 0; i < n; ++i)
        sender->send(R"({"kind":"delta","text":")" + std::to_string(i) + R"("})");
      responder->respond(true, "null");
    }).detach();
    return;
  }
  plugins::unsupported(call);
}
#else
void route_automation(Shell&, PluginCall call) {
  plugins::unsupported(call);
}
#endif

}  // namespace quorvex::shell

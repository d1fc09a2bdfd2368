// Dialogs for the page: one folder picked, and a message box whose answer is
// the button pressed. Both are modal to the window and answer when closed.
#include <cstdlib>
#include <memory>

#include "shell/plugins/plugins.h"

namespace quorvex::shell::plugins {

namespace {

struct Pending {
  PluginCall call;
  // Response id → answer text, for the message box.
  std::vector<std::string> answers;
  std::string on_close;
};

// The dialog owns its pending call, freed with the dialog however it ends; a
// dialog destroyed unanswered releases the call, whose responder then lets
// the page's invocation go.
Pending* attach_pending(GtkWidget* dialog, PluginCall call, GCallback on_response) {
  auto* pending = new Pending{std::move(call), {}, {}};
  g_signal_connect_data(
      dialog, "response", on_response, pending,
      [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
  return pending;
}

// A name without spaces (a note of 250 letters, a long path) is one word to
// the label's word wrapping: the box would grow past the screen, its buttons
// with it. Such words break between characters instead.
void wrap_long_words(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child; child = child->next)
    if (GTK_IS_LABEL(child->data)) gtk_label_set_line_wrap_mode(GTK_LABEL(child->data), PANGO_WRAP_WORD_CHAR);
}

// A dialog over the page takes the pointer, so a tooltip the page showed
// (over the title bar, say, where the dialog does not cover it) would stay
// drawn until the dialog closes. It goes as the dialog comes, and the page's
// tooltips come back with the dialog gone.
void hide_page_tooltip(Shell& shell, GtkWidget* dialog) {
  GtkWidget* view = GTK_WIDGET(shell.view());
  gtk_widget_set_has_tooltip(view, FALSE);
  gtk_widget_trigger_tooltip_query(view);
  g_signal_connect_object(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer v) {
                            gtk_widget_set_has_tooltip(GTK_WIDGET(v), TRUE);
                          }),
                          view, G_CONNECT_DEFAULT);
}

constexpr char kGitFolderRefused[] =
    "不能把 .git 文件夹（或其中的文件夹）作为笔记目录：那是 Git "
    "自己的数据，不是笔记。请选择仓库本身的文件夹。";

bool has_git_segment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string segment(path.substr(start, end - start));
    if (g_ascii_strcasecmp(segment.c_str(), ".git") == 0) return true;
    start = end + 1;
  }
  return false;
}

// A repository's .git folder, or anything inside one, is never a notes
// folder: written as it is or reached through a link.
bool inside_git_folder(const char* folder) {
  if (has_git_segment(folder)) return true;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(folder, nullptr), &std::free);
  return real && has_git_segment(real.get());
}

// The chooser's file list selects its first row by itself when it takes the
// focus (Tab, a click on its empty part): that row is no answer. A selection
// counts when the user made it: a click on a row, or a key other than Tab
// (the arrows, typing a name, the location entry).
constexpr char kUserPick[] = "quorvex-user-pick";

bool picked_by_user() {
  GdkEvent* event = gtk_get_current_event();
  if (!event) return false;
  bool user = false;
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
    gpointer widget = nullptr;
    gdk_window_get_user_data(event->button.window, &widget);
    user = !GTK_IS_TREE_VIEW(widget) ||
           gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(widget), int(event->button.x), int(event->button.y),
                                         nullptr, nullptr, nullptr, nullptr);
  } else if (event->type == GDK_KEY_PRESS) {
    guint key = event->key.keyval;
    user = key != GDK_KEY_Tab && key != GDK_KEY_ISO_Left_Tab && key != GDK_KEY_KP_Tab;
  }
  gdk_event_free(event);
  return user;
}

void on_folder_selection(GtkFileChooser* chooser, gpointer) {
  g_object_set_data(G_OBJECT(chooser), kUserPick, GINT_TO_POINTER(picked_by_user()));
}

void on_folder_changed(GtkFileChooser* chooser, gpointer) {
  g_object_set_data(G_OBJECT(chooser), kUserPick, nullptr);
}

void on_folder_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    GCharPtr folder;
    if (g_object_get_data(G_OBJECT(dialog), kUserPick)) folder.reset(gtk_file_chooser_get_filename(chooser));
    // Nothing picked: choosing while inside a folder picks that folder.
    if (!folder) folder.reset(gtk_file_chooser_get_current_folder(chooser));
    if (folder && inside_git_folder(folder.get())) {
      // Said over the chooser, which stays open for another choice.
      GtkWidget* refusal = gtk_message_dialog_new(GTK_WINDOW(dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                  GTK_BUTTONS_NONE, "%s", kGitFolderRefused);
      gtk_dialog_add_button(GTK_DIALOG(refusal), "确定", GTK_RESPONSE_OK);
      g_signal_connect(refusal, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(refusal);
      g_signal_stop_emission_by_name(dialog, "response");
      return;
    }
    if (folder) result = folder.get();
  }
  answer(pending->call, result);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void open_folder(Shell& shell, PluginCall call) {
  auto multiple = call.args.find("multiple");
  auto directory = call.args.find("directory");
  if ((multiple != call.args.end() && multiple->is_boolean() && multiple->get<bool>()) ||
      directory == call.args.end() || !directory->is_boolean() || !directory->get<bool>())
    return refuse(call, "this shell's open dialog picks one folder: pass directory true and multiple false");
  std::string title = text_arg(call, "title").value_or("打开目录");
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), shell.window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                  "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  // At the folder the page names (its current repository), else at home;
  // never on the empty "Recent" view.
  auto start = text_arg(call, "defaultPath");
  if (!start || !g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) start = g_get_home_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "selection-changed", G_CALLBACK(on_folder_selection), nullptr);
  g_signal_connect(dialog, "current-folder-changed", G_CALLBACK(on_folder_changed), nullptr);
  attach_pending(dialog, std::move(call), G_CALLBACK(on_folder_response));
  hide_page_tooltip(shell, dialog);
  gtk_widget_show(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::string result = response >= 0 && static_cast<size_t>(response) < pending->answers.size()
                           ? pending->answers[response]
                           : pending->on_close;
  answer(pending->call, result);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_box(Shell& shell, PluginCall call) {
  auto text = text_arg(call, "message");
  if (!text) return refuse(call, "invalid args `message` for command `message`: expected a string");
  std::string kind = text_arg(call, "kind").value_or("info");
  std::string buttons = text_arg(call, "buttons").value_or("Ok");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;

  // Each button: its label, and the answer when pressed (the custom label if given).
  struct Button {
    const char* role;
    const char* label_key;
    const char* default_label;
  };
  static constexpr Button ok{"Ok", "okLabel", "确定"}, cancel{"Cancel", "cancelLabel", "取消"},
      yes{"Yes", "yesLabel", "是"}, no{"No", "noLabel", "否"};
  std::vector<Button> set;
  std::string on_close;
  if (buttons == "Ok")
    set = {ok}, on_close = "Ok";
  else if (buttons == "OkCancel")
    set = {cancel, ok}, on_close = "Cancel";
  else if (buttons == "YesNo")
    set = {no, yes}, on_close = "No";
  else if (buttons == "YesNoCancel")
    set = {cancel, no, yes}, on_close = "Cancel";
  else
    return refuse(call, "invalid args `buttons` for command `message`: unknown button set " + buttons);

  GtkWidget* dialog =
      gtk_message_dialog_new(shell.window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text->c_str());
  wrap_long_words(GTK_MESSAGE_DIALOG(dialog));
  if (auto title = text_arg(call, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  Pending* pending = attach_pending(dialog, std::move(call), G_CALLBACK(on_message_response));
  for (const Button& b : set) {
    auto custom = text_arg(pending->call, b.label_key);
    std::string label = custom.value_or(b.default_label);
    gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), static_cast<gint>(pending->answers.size()));
    pending->answers.push_back(custom.value_or(b.role));
    if (on_close == b.role) pending->on_close = pending->answers.back();
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(pending->answers.size()) - 1);
  hide_page_tooltip(shell, dialog);
  gtk_widget_show(dialog);
}

}  // namespace

void dialog(Shell& shell, PluginCall call) {
  if (call.command == "open") return open_folder(shell, std::move(call));
  if (call.command == "message") return message_box(shell, std::move(call));
  unsupported(call);
}

}  // namespace quorvex::shell::plugins

// URL opener: opens an address in the user's browser, within the grants' scope.
#include <gio/gio.h>

#include "shell/plugins/plugins.h"
#include "shell/protocol/grants.h"

namespace quorvex::shell::plugins {

namespace {

// Hands the URI to GIO's default handler for its scheme. On failure it fills error_text with
// GLib's message, or with a fixed text when no GError was set; on success error_text is left as it
// was. GErrorPtr owns the error in both cases.
bool launch(const std::string& uri, std::string& error_text) {
  GError* raw = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (!ok) error_text = error ? error->message : "failed to open";
  return ok;
}

}  // namespace

void opener(Shell& shell, PluginCall call) {
  if (call.command == "open_url") {
    auto url = text_arg(call, "url");
    if (!url) return refuse(call, "invalid args `url` for command `open_url`: expected a string");
    // A URL outside the grants' opener scope is refused before anything is launched.
    if (!url_in_scope(shell.context().grants->opener_scope, *url))
      return refuse(call, "Not allowed to open url " + *url);
    std::string error;
    if (!launch(*url, error)) return refuse(call, error);
    return answer(call, nullptr);
  }
  if (call.command == "reveal_item_in_dir") {
    auto path = text_arg(call, "path");
    if (!path || !g_path_is_absolute(path->c_str()))
      return refuse(call, "invalid args `path` for command `reveal_item_in_dir`: expected an absolute path");
    GCharPtr parent(g_path_get_dirname(path->c_str()));
    GCharPtr uri(g_filename_to_uri(parent.get(), nullptr, nullptr));
    std::string error;
    // A failed URI conversion leaves error empty, so the fixed text is sent instead.
    if (!uri || !launch(uri.get(), error)) return refuse(call, error.empty() ? "failed to reveal" : error);
    return answer(call, nullptr);
  }
  // Any other command, granted or not, ends here.
  unsupported(call);
}

}  // namespace quorvex::shell::plugins

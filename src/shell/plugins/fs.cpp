// File access for the page, limited to the application's own folders.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/plugins/plugins.h"
#include "shell/protocol/fs_scope.h"
#include "support/text/utf8.h"

namespace quorvex::shell::plugins {

namespace {

namespace stdfs = std::filesystem;

std::vector<stdfs::path> app_folders(const Identity& id) {
  std::string name(id.identifier);
  stdfs::path data = stdfs::path(g_get_user_data_dir()) / name;
  return {stdfs::path(g_get_user_config_dir()) / name, data, stdfs::path(g_get_user_cache_dir()) / name,
          data / "logs"};
}

std::string io_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

void fs(Shell& shell, PluginCall call) {
  auto path = text_arg(call, "path");
  if (!path) return refuse(call, "invalid args `path` for command `" + call.command + "`: expected a string");
  auto roots = app_folders(shell.context().identity);
  if (!path_in_scope(*path, roots)) return refuse(call, "forbidden path: " + *path);
  std::error_code ec;
  const std::string& c = call.command;
  if (c == "exists") return answer(call, stdfs::exists(*path, ec));
  if (c == "mkdir") {
    auto options = call.args.find("options");
    bool recursive = options != call.args.end() && options->is_object() && options->value("recursive", false);
    recursive ? stdfs::create_directories(*path, ec) : stdfs::create_directory(*path, ec);
    return ec ? refuse(call, io_text(ec)) : answer(call, nullptr);
  }
  if (c == "read_dir") {
    nlohmann::json entries = nlohmann::json::array();
    for (auto it = stdfs::directory_iterator(*path, ec); !ec && it != stdfs::directory_iterator();
         it.increment(ec)) {
      // An entry gone since it was listed is left out; the throwing overload
      // would end the process from inside the message handler.
      std::error_code gone;
      auto status = it->symlink_status(gone);
      if (gone) continue;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", stdfs::is_directory(status)},
                         {"isFile", stdfs::is_regular_file(status)},
                         {"isSymlink", stdfs::is_symlink(status)}});
    }
    return ec ? refuse(call, io_text(ec)) : answer(call, entries);
  }
  if (c == "read_file" || c == "read_text_file") {
    std::ifstream in(*path, std::ios::binary);
    if (!in) return refuse(call, io_text(std::error_code(errno, std::generic_category())));
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (c == "read_text_file") {
      if (!text::is_valid_utf8(bytes)) return refuse(call, "stream did not contain valid UTF-8");
      return answer(call, bytes);
    }
    return answer(call, nlohmann::json(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  }
  unsupported(call);
}

}  // namespace quorvex::shell::plugins

// File access for the page, limited to the application's own folders. A path
// is placed in scope once, then opened beneath the folder it was found in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "shell/plugins/plugins.h"
#include "shell/protocol/fs_scope.h"
#include "support/fs/dir_stream.h"
#include "support/text/utf8.h"

namespace quorvex::shell::plugins {

namespace {

namespace stdfs = std::filesystem;

// The four roots a path may fall under, each named by the identifier: config, data, cache, and
// logs inside data.
std::vector<stdfs::path> app_folders(const Identity& id) {
  std::string name(id.identifier);
  stdfs::path data = stdfs::path(g_get_user_data_dir()) / name;
  return {stdfs::path(g_get_user_config_dir()) / name, data, stdfs::path(g_get_user_cache_dir()) / name,
          data / "logs"};
}

// Turns an errno value into its message with the number appended; for ENOENT the text ends in "(os
// error 2)".
std::string io_text(int error) {
  return std::error_code(error, std::generic_category()).message() + " (os error " + std::to_string(error) +
         ")";
}

// Every byte of `fd`, or the errno value of the read that failed.
int read_whole(int fd, std::string& out) {
  // The loop ends only at end of file, or at a read error other than EINTR, which is retried; 100
  // 000 bytes may arrive as 65 536, then 34 464, then 0.
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(chunk, size_t(n));
  }
}

}  // namespace

void fs(Shell& shell, PluginCall call) {
  auto path = text_arg(call, "path");
  if (!path) return refuse(call, "invalid args `path` for command `" + call.command + "`: expected a string");
  auto roots = app_folders(shell.context().identity);
  // A path outside all four roots has no place and is refused before the command is checked, so
  // even an unsupported command reports a forbidden path.
  auto place = place_in_scope(*path, roots);
  if (!place) return refuse(call, "forbidden path: " + *path);
  // EXDEV: a link met beneath the folder leads out of it.
  auto failed = [&](int error) {
    refuse(call, error == EXDEV ? "forbidden path: " + *path : io_text(error));
  };
  const std::string& c = call.command;
  // exists opens with O_PATH, so any failure to open, not only absence, answers false.
  if (c == "exists") return answer(call, bool(open_in_scope(*place, O_PATH)));
  if (c == "mkdir") {
    auto options = call.args.find("options");
    // recursive is true only when options is an object holding it; with options absent or not an
    // object it is false.
    bool recursive = options != call.args.end() && options->is_object() && options->value("recursive", false);
    if (int error = make_folder_in_scope(*place, recursive)) return failed(error);
    return answer(call, nullptr);
  }
  if (c == "read_dir") {
    fs::UniqueFd folder = open_in_scope(*place, O_RDONLY | O_DIRECTORY);
    // errno is read right after open_in_scope fails, before another call can change it.
    if (!folder) return failed(errno);
    fs::DirStream dir;
    if (int error = dir.open(std::move(folder))) return failed(error);
    nlohmann::json entries = nlohmann::json::array();
    for (;;) {
      int error = 0;
      const dirent* entry = dir.next(error);
      if (!entry) {
        if (error != 0) return failed(error);
        break;
      }
      struct stat info;
      // An entry gone since it was listed is left out.
      if (::fstatat(dir.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries.push_back({{"name", std::string(entry->d_name)},
                         {"isDirectory", S_ISDIR(info.st_mode)},
                         {"isFile", S_ISREG(info.st_mode)},
                         {"isSymlink", S_ISLNK(info.st_mode)}});
    }
    return answer(call, entries);
  }
  if (c == "read_file" || c == "read_text_file") {
    fs::UniqueFd file = open_in_scope(*place, O_RDONLY | O_NOCTTY);
    if (!file) return failed(errno);
    std::string bytes;
    if (int error = read_whole(file.get(), bytes)) return failed(error);
    if (c == "read_text_file") {
      // Only read_text_file checks the bytes, and any invalid UTF-8 refuses the whole file.
      if (!text::is_valid_utf8(bytes)) return refuse(call, "stream did not contain valid UTF-8");
      return answer(call, bytes);
    }
    // read_file answers with a JSON array of numbers, one per byte.
    return answer(call, nlohmann::json(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  }
  unsupported(call);
}

}  // namespace quorvex::shell::plugins

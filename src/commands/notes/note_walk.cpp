#include "commands/notes/note_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

class Walker {
 public:
  explicit Walker(const NoteVisitor& visit) : visit_(visit) {}

  Result<void> walk_root(const std::string& root) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(AppError::io_errno(errno));
    return walk(fd);
  }

 private:
  // Takes ownership of `fd`, an open folder.
  Result<void> walk(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
      int error = errno;
      close(fd);
      return fail(AppError::io_errno(error));
    }
    DirHandle dir(fdopendir(fd));
    if (!dir) {
      int error = errno;
      close(fd);
      return fail(AppError::io_errno(error));
    }
    descent_.emplace_back(info.st_dev, info.st_ino);
    auto result = walk_entries(dir.get());
    descent_.pop_back();
    return result;
  }

  bool on_descent(const struct stat& info) const {
    for (const auto& [dev, ino] : descent_) {
      if (dev == info.st_dev && ino == info.st_ino) return true;
    }
    return false;
  }

  Result<void> walk_entries(DIR* dir) {
    int dir_fd = dirfd(dir);
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (!entry) {
        if (errno != 0) return fail(AppError::io_errno(errno));
        return {};
      }
      if (is_dot_entry(entry->d_name)) continue;
      std::string_view name(entry->d_name);
      if (is_hidden_name(name)) continue;
      size_t rel_size = rel_.size();
      if (!rel_.empty()) rel_ += '/';
      rel_ += name;
      if (entry_is_dir(dir_fd, *entry)) {
        auto result = enter(dir_fd, entry->d_name);
        if (!result) return result;
      } else if (is_note_name(name)) {
        visit_(FoundNote{dir_fd, rel_, name});
      }
      rel_.resize(rel_size);
    }
  }

  Result<void> enter(int dir_fd, const char* name) {
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(AppError::io_errno(errno));
    struct stat info;
    if (fstat(fd, &info) == 0 && on_descent(info)) {
      close(fd);  // a link back to a folder we are inside: walking it would never end
      return {};
    }
    return walk(fd);
  }

  const NoteVisitor& visit_;
  std::string rel_;
  std::vector<std::pair<dev_t, ino_t>> descent_;
};

}  // namespace

bool is_hidden_name(std::string_view name) {
  return !name.empty() && name.front() == '.' && text::is_valid_utf8(name);
}

bool is_note_name(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view tail = name.substr(name.size() - 3);
  if (tail[0] != '.' || (tail[1] | 0x20) != 'm' || (tail[2] | 0x20) != 'd') return false;
  return text::is_valid_utf8(name);
}

bool entry_is_dir(int dir_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  return fstatat(dir_fd, entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

Result<void> walk_notes(const std::string& root, const NoteVisitor& visit) {
  return Walker(visit).walk_root(root);
}

}  // namespace quorvex::notes

#include "commands/notes/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "commands/notes/paths.h"
#include "support/fs/dir_stream.h"

namespace quorvex::notes {
namespace {

bool is_folder_entry(int dir_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  return fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

struct Level {
  fs::DirStream dir;
  std::string name;  // in the folder one level up
  int rereads = 0;
};

// Opens the folder `name` of `at` without following a link. 0 and `out`
// filled; ELOOP or ENOTDIR when the entry is not a folder (any more).
int open_level(int at, const std::string& name, Level& out, DirId* id) {
  fs::UniqueFd fd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  if (id) {
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return errno;
    *id = dir_id(info);
  }
  out.name = name;
  return out.dir.open(std::move(fd));
}

// Walks the tree below the folder `name` of `parent`: true as soon as it
// meets a git directory (or, with `names`, an entry named like one).
Result<bool> find_git_dir(const RepoDir& repo, int parent, const std::string& name, bool names) {
  std::vector<Level> stack;
  auto enter = [&](int at, const std::string& child) -> Result<bool> {
    Level level;
    DirId id;
    int error = open_level(at, child, level, &id);
    if (error == ELOOP || error == ENOTDIR) return false;
    if (error != 0) return fail(AppError::io_errno(error));
    if (repo.is_git_dir(id)) return true;
    stack.push_back(std::move(level));
    return false;
  };
  auto top = enter(parent, name);
  if (!top || *top) return top;
  while (!stack.empty()) {
    int error = 0;
    int dir_fd = stack.back().dir.fd();
    const dirent* entry = stack.back().dir.next(error);
    if (!entry) {
      if (error != 0) return fail(AppError::io_errno(error));
      stack.pop_back();
      continue;
    }
    if (names && is_git_name(entry->d_name)) return true;
    if (!is_folder_entry(dir_fd, *entry)) continue;
    auto found = enter(dir_fd, entry->d_name);
    if (!found || *found) return found;
  }
  return false;
}

}  // namespace

Result<bool> holds_git_dir(const RepoDir& repo, int parent, const std::string& name) {
  return find_git_dir(repo, parent, name, false);
}

Result<void> remove_folder_tree(const RepoDir& repo, int parent, const std::string& name,
                                std::string_view asked) {
  auto git = find_git_dir(repo, parent, name, true);
  if (!git) return fail(std::move(git).error());
  if (*git) return fail(git_dir_refusal(asked));

  std::vector<Level> stack;
  stack.emplace_back();
  if (int error = open_level(parent, name, stack.back(), nullptr)) return fail(AppError::io_errno(error));
  while (!stack.empty()) {
    Level& level = stack.back();
    int error = 0;
    const dirent* entry = level.dir.next(error);
    if (entry) {
      std::string child = entry->d_name;
      if (is_git_name(child)) return fail(git_dir_refusal(asked));  // appeared since the look above
      int dir_fd = level.dir.fd();
      if (is_folder_entry(dir_fd, *entry)) {
        Level below;
        int opened = open_level(dir_fd, child, below, nullptr);
        if (opened == 0) {
          stack.push_back(std::move(below));
          continue;
        }
        if (opened != ELOOP && opened != ENOTDIR) return fail(AppError::io_errno(opened));
      }
      if (unlinkat(dir_fd, child.c_str(), 0) != 0) return fail(AppError::io_errno(errno));
      continue;
    }
    if (error != 0) return fail(AppError::io_errno(error));
    int up = stack.size() > 1 ? stack[stack.size() - 2].dir.fd() : parent;
    if (unlinkat(up, level.name.c_str(), AT_REMOVEDIR) == 0) {
      stack.pop_back();
      continue;
    }
    // Entries removed while the folder was read may hide others from the
    // same reading: read it again before giving up.
    if (errno != ENOTEMPTY || ++level.rereads > 3) return fail(AppError::io_errno(errno));
    level.dir.rewind();
  }
  return {};
}

}  // namespace quorvex::notes

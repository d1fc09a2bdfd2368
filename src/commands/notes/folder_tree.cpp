#include "commands/notes/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "commands/notes/note_walk.h"
#include "commands/notes/paths.h"
#include "support/fs/dir_stream.h"
#include "support/fs/unique_fd.h"

namespace quorvex::notes {
namespace {

struct Entry {
  std::string name;
  bool folder;  // as listed, links not followed
};

// One folder on the way down: its descriptor and its entries, read whole
// before going deeper, so that only one directory stream is open at a time.
struct Level {
  fs::UniqueFd fd;
  std::string name;  // in the folder one level up
  std::vector<Entry> entries;
  size_t next = 0;
  int rereads = 0;
};

bool is_folder_entry(int dir_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  return fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

int read_entries(Level& level) {
  fs::UniqueFd reading(openat(level.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!reading) return errno;
  fs::DirStream dir;
  if (int error = dir.open(std::move(reading))) return error;
  level.entries.clear();
  level.next = 0;
  for (;;) {
    int error = 0;
    const dirent* entry = dir.next(error);
    if (!entry) return error;
    level.entries.push_back({entry->d_name, is_folder_entry(dir.fd(), *entry)});
  }
}

// Opens the folder `name` of `at` without following a link and reads it. 0
// and `out` filled; ELOOP or ENOTDIR when the entry is not a folder (any more).
int open_level(int at, const std::string& name, Level& out, DirId* id) {
  out.fd.reset(openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out.fd) return errno;
  if (id) {
    struct stat info;
    if (fstat(out.fd.get(), &info) != 0) return errno;
    *id = dir_id(info);
  }
  out.name = name;
  return read_entries(out);
}

bool has_git_shape(const Level& level) {
  GitShape shape;
  for (const Entry& entry : level.entries) shape.add(entry.name, entry.folder);
  return shape.is_git_dir();
}

// The path of the folder below the ones on `stack`, for a refusal.
std::string path_below(std::string_view asked, const std::vector<Level>& stack, const std::string& child) {
  std::string path(asked);
  if (stack.empty()) return path;
  for (size_t i = 1; i < stack.size(); ++i) path += "/" + stack[i].name;
  return path + "/" + child;
}

// Walks the tree below the folder `name` of `parent`: true as soon as it
// meets a git directory, by identity or by shape (with `names`, also an
// entry named like one; without, folders so named are not entered: a
// working copy's own moves with it). Refuses a tree deeper than the walks
// go, before anything is done to it.
Result<bool> find_git_dir(const RepoDir& repo, int parent, const std::string& name, size_t depth, bool names,
                          std::string_view asked) {
  std::vector<Level> stack;
  auto enter = [&](int at, const std::string& child) -> Result<bool> {
    if (depth + stack.size() > kMaxWalkDepth) return fail(too_deep_refusal(path_below(asked, stack, child)));
    Level level;
    DirId id;
    int error = open_level(at, child, level, &id);
    if (error == ELOOP || error == ENOTDIR) return false;
    if (error != 0) return fail(AppError::io_errno(error));
    if (repo.is_git_dir(id) || has_git_shape(level)) return true;
    stack.push_back(std::move(level));
    return false;
  };
  auto top = enter(parent, name);
  if (!top || *top) return top;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    Entry entry = level.entries[level.next++];
    if (is_git_name(entry.name)) {
      if (names) return true;
      continue;
    }
    if (!entry.folder) continue;
    auto found = enter(level.fd.get(), entry.name);
    if (!found || *found) return found;
  }
  return false;
}

}  // namespace

Result<bool> holds_git_dir(const RepoDir& repo, int parent, const std::string& name, size_t depth,
                           std::string_view asked) {
  return find_git_dir(repo, parent, name, depth, false, asked);
}

Result<void> remove_folder_tree(const RepoDir& repo, int parent, const std::string& name, size_t depth,
                                std::string_view asked) {
  auto git = find_git_dir(repo, parent, name, depth, true, asked);
  if (!git) return fail(std::move(git).error());
  if (*git) return fail(git_dir_refusal(asked));

  std::vector<Level> stack;
  stack.emplace_back();
  if (int error = open_level(parent, name, stack.back(), nullptr)) return fail(AppError::io_errno(error));
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next < level.entries.size()) {
      Entry entry = level.entries[level.next++];
      if (is_git_name(entry.name)) return fail(git_dir_refusal(asked));  // appeared since the look above
      if (entry.folder) {
        // Grown deeper since the look above.
        if (depth + stack.size() > kMaxWalkDepth)
          return fail(too_deep_refusal(path_below(asked, stack, entry.name)));
        Level below;
        int opened = open_level(level.fd.get(), entry.name, below, nullptr);
        if (opened == 0) {
          stack.push_back(std::move(below));
          continue;
        }
        if (opened != ELOOP && opened != ENOTDIR) return fail(AppError::io_errno(opened));
      }
      if (unlinkat(level.fd.get(), entry.name.c_str(), 0) != 0) return fail(AppError::io_errno(errno));
      continue;
    }
    int up = stack.size() > 1 ? stack[stack.size() - 2].fd.get() : parent;
    if (unlinkat(up, level.name.c_str(), AT_REMOVEDIR) == 0) {
      stack.pop_back();
      continue;
    }
    // Entries made meanwhile: read the folder again before giving up.
    if (errno != ENOTEMPTY || ++level.rereads > 3) return fail(AppError::io_errno(errno));
    if (int error = read_entries(level)) return fail(AppError::io_errno(error));
  }
  return {};
}

}  // namespace quorvex::notes

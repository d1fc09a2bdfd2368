#include "commands/notes/repo_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/notes/paths.h"

namespace quorvex::notes {
namespace {

// The first line of a small file below `at` (a git pointer file), without
// its line end; empty when it cannot be read.
std::string read_first_line(int at, const char* name) {
  fs::UniqueFd fd(openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return {};
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  char buffer[4096];
  ssize_t n = read(fd.get(), buffer, sizeof buffer);
  if (n <= 0) return {};
  std::string line(buffer, static_cast<size_t>(n));
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The kind of the entry `name` of `at`, links not followed; 0 when there is none.
mode_t kind_of(int at, const char* name) {
  struct stat info;
  return fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? (info.st_mode & S_IFMT) : 0;
}

}  // namespace

void GitShape::add(std::string_view name, bool is_folder) {
  if (name == "HEAD") {
    head_ = head_ || !is_folder;
  } else if (name == "objects") {
    objects_ = true;
  } else if (name == "refs") {
    refs_ = true;
  } else if (name == "commondir") {
    commondir_ = true;
  }
}

bool looks_like_git_dir(int fd, std::string_view adding) {
  GitShape shape;
  if (!adding.empty()) shape.add(adding, false);
  for (const char* name : {"HEAD", "objects", "refs", "commondir"}) {
    if (name == adding) continue;
    mode_t kind = kind_of(fd, name);
    // Without a HEAD nothing else matters.
    if (kind == 0 && std::string_view(name) == "HEAD") return false;
    if (kind != 0) shape.add(name, kind == S_IFDIR);
  }
  return shape.is_git_dir();
}

Result<RepoDir> RepoDir::open(const std::string& root) {
  RepoDir repo;
  repo.root_ = root;
  repo.fd_.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!repo.fd_) return fail(AppError::io_errno(errno));
  struct stat info;
  if (fstat(repo.fd(), &info) != 0) return fail(AppError::io_errno(errno));
  repo.id_ = dir_id(info);
  auto canonical = canonical_path(root);
  if (!canonical) return fail(std::move(canonical).error());
  repo.canonical_ = std::move(*canonical);
  if (has_git_part(root) || has_git_part(repo.canonical_) || looks_like_git_dir(repo.fd())) {
    return fail(git_dir_refusal(root));
  }
  repo.find_git_dirs();
  return repo;
}

bool RepoDir::is_git_dir(DirId id) const {
  return std::find(git_dirs_.begin(), git_dirs_.end(), id) != git_dirs_.end();
}

void RepoDir::find_git_dirs() {
  struct stat info;
  if (fstatat(fd(), ".git", &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISREG(info.st_mode)) {
    // A linked work tree or submodule: "gitdir: <path>", and in that folder
    // perhaps "commondir", the main git directory relative to it.
    std::string line = read_first_line(fd(), ".git");
    const std::string prefix = "gitdir: ";
    if (line.compare(0, prefix.size(), prefix) != 0) return;
    std::string git_dir;
    add_git_dir(fd(), line.substr(prefix.size()), &git_dir);
    if (git_dir.empty()) return;
    fs::UniqueFd git_fd(::open(git_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!git_fd) return;
    std::string common = read_first_line(git_fd.get(), "commondir");
    if (!common.empty()) add_git_dir(git_fd.get(), common, nullptr);
  } else if (S_ISDIR(info.st_mode)) {
    git_dirs_.push_back(dir_id(info));  // the usual case, told by its name alone
  } else if (S_ISLNK(info.st_mode)) {
    add_git_dir(fd(), ".git", nullptr);
  }
}

// Records the folder at `path` (relative to the folder `at`) as a git
// directory; one below the root under another name marks the repository as
// having an unnamed git directory. `resolved` receives its canonical path.
void RepoDir::add_git_dir(int at, const std::string& path, std::string* resolved) {
  if (path.empty()) return;
  fs::UniqueFd dir(openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  struct stat info;
  if (fstat(dir.get(), &info) != 0) return;
  git_dirs_.push_back(dir_id(info));
  auto canonical = canonical_path("/proc/self/fd/" + std::to_string(dir.get()));
  if (!canonical) {
    unnamed_git_dir_ = true;  // cannot tell where it lies: trust identities only
    return;
  }
  if (path_is_inside(canonical_, *canonical)) unnamed_git_dir_ = true;
  if (resolved) *resolved = std::move(*canonical);
}

}  // namespace quorvex::notes

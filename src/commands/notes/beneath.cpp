#include "commands/notes/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>

#include "commands/notes/paths.h"
#include "support/fs/openat2.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

// As many links as the kernel follows in one look-up.
constexpr int kMaxLinks = 40;

// Where a part of the path being walked came from: the path itself, the
// expansion of a link that ends the path, or of a link on the way. A part
// missing from the first can be created; from the others it is a dangling
// link.
enum class Origin { kPath, kFinalLink, kLinkOnTheWay };

struct Pending {
  std::string_view name;
  Origin origin;
  size_t index;  // into the parts, for kPath
};

Lookup failed(Found found, int error = 0) {
  Lookup out;
  out.found = found;
  out.error = error;
  return out;
}

Lookup entry(fs::UniqueFd fd) {
  Lookup out;
  out.found = Found::kEntry;
  out.fd = std::move(fd);
  return out;
}

bool is_git_folder(const RepoDir& repo, int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
         (repo.is_git_dir(dir_id(info)) || looks_like_git_dir(fd));
}

class Walker {
 public:
  explicit Walker(const RepoDir& repo) : repo_(repo) {}

  Lookup run(std::span<const std::string_view> parts, int flags) {
    cur_.reset(fcntl(repo_.fd(), F_DUPFD_CLOEXEC, 0));
    if (!cur_) return failed(Found::kError, errno);
    ids_.assign(1, repo_.id());
    parts_ = parts;
    while (more()) {
      Pending part = take();
      bool last = !more();
      if (part.name.empty() || part.name == ".") {
        if (last) return finish_here(flags);
        continue;
      }
      if (part.name == "..") {
        if (ids_.size() == 1) return failed(Found::kOutside);
        if (int error = step_up()) return failed(Found::kError, error);
        if (last) return finish_here(flags);
        continue;
      }
      if (is_git_name(part.name)) return failed(Found::kGitDir);

      std::string name(part.name);
      fs::UniqueFd fd(openat(cur_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return errno == ENOENT ? missing(part) : failed(Found::kError, errno);
      struct stat info;
      if (fstat(fd.get(), &info) != 0) return failed(Found::kError, errno);
      if (S_ISLNK(info.st_mode)) {
        Origin origin =
            last && part.origin != Origin::kLinkOnTheWay ? Origin::kFinalLink : Origin::kLinkOnTheWay;
        if (auto refused = follow_link(fd.get(), origin)) return std::move(*refused);
        if (!more()) return finish_here(flags);
        continue;
      }
      if (S_ISDIR(info.st_mode) && (repo_.is_git_dir(dir_id(info)) || looks_like_git_dir(fd.get())))
        return failed(Found::kGitDir);
      if (!last) {
        if (!S_ISDIR(info.st_mode)) return failed(Found::kError, ENOTDIR);
        cur_ = std::move(fd);
        ids_.push_back(dir_id(info));
        continue;
      }
      if ((flags & O_DIRECTORY) && !S_ISDIR(info.st_mode)) return failed(Found::kError, ENOTDIR);
      if (flags & O_PATH) return entry(std::move(fd));
      // Opened again for real, still without following: a link swapped in
      // since the look-up above is walked like any other.
      fs::UniqueFd real(openat(cur_.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
      if (!real) {
        // ELOOP, or ENOTDIR for what was a folder a moment ago: it changed.
        int error = errno;
        bool changed = error == ELOOP || (error == ENOTDIR && S_ISDIR(info.st_mode));
        if (!changed || links_ >= kMaxLinks) return failed(Found::kError, error);
        ++links_;
        put_back(part);
        continue;
      }
      if (is_git_folder(repo_, real.get())) return failed(Found::kGitDir);
      return entry(std::move(real));
    }
    return finish_here(flags);
  }

 private:
  bool more() const { return !linked_.empty() || next_part_ < parts_.size(); }

  Pending take() {
    if (linked_.empty()) {
      size_t index = next_part_++;
      return {parts_[index], Origin::kPath, index};
    }
    Pending part = linked_.back();
    linked_.pop_back();
    return part;
  }

  void put_back(const Pending& part) {
    if (part.origin == Origin::kPath && linked_.empty() && part.index + 1 == next_part_) {
      --next_part_;
    } else {
      linked_.push_back(part);
    }
  }

  // The entry is the current folder itself (the path ended in ".." or ".",
  // a link to a folder, or nothing at all).
  Lookup finish_here(int flags) {
    if (flags & O_PATH) return entry(std::move(cur_));
    fs::UniqueFd real(openat(cur_.get(), ".", flags | O_CLOEXEC));
    if (!real) return failed(Found::kError, errno);
    return entry(std::move(real));
  }

  // To the folder above, which must still be the one we came from: a folder
  // moved elsewhere meanwhile must not lead the walk out.
  int step_up() {
    fs::UniqueFd up(openat(cur_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return errno;
    struct stat info;
    if (fstat(up.get(), &info) != 0) return errno;
    ids_.pop_back();
    if (!(dir_id(info) == ids_.back())) return EAGAIN;
    cur_ = std::move(up);
    return 0;
  }

  Lookup missing(const Pending& part) {
    if (part.origin == Origin::kFinalLink) return failed(Found::kDanglingLink);
    if (part.origin == Origin::kLinkOnTheWay) return failed(Found::kMissingViaLink, ENOENT);
    // Only parts of the path itself remain: they can be made, unless a ".."
    // among them needs one of them to exist first.
    for (size_t i = next_part_; i < parts_.size(); ++i) {
      if (parts_[i] == "..") return failed(Found::kUncreatable);
    }
    // The first new entry must not complete a git directory in the folder
    // that will hold it (objects and refs beside a new HEAD, say).
    if (looks_like_git_dir(cur_.get(), part.name)) return failed(Found::kGitDir);
    Lookup out = failed(Found::kMissing, ENOENT);
    out.fd = std::move(cur_);
    out.missing_at = part.index;
    return out;
  }

  // Reads the link `fd` and puts its parts before the rest; answers why the
  // walk cannot go on, if it cannot.
  std::optional<Lookup> follow_link(int fd, Origin origin) {
    if (++links_ > kMaxLinks) return failed(Found::kError, ELOOP);
    char buffer[PATH_MAX];
    ssize_t n = readlinkat(fd, "", buffer, sizeof buffer);
    if (n < 0) return failed(Found::kError, errno);
    if (static_cast<size_t>(n) == sizeof buffer) return failed(Found::kError, ENAMETOOLONG);
    if (n == 0)
      return failed(origin == Origin::kFinalLink ? Found::kDanglingLink : Found::kMissingViaLink, ENOENT);
    std::string_view target = targets_.emplace_back(buffer, static_cast<size_t>(n));
    if (target.front() == '/') {
      auto rest = below_root(target);
      if (!rest) return failed(Found::kOutside);
      target = *rest;
      cur_.reset(fcntl(repo_.fd(), F_DUPFD_CLOEXEC, 0));
      if (!cur_) return failed(Found::kError, errno);
      ids_.assign(1, repo_.id());
    }
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= target.size()) {
      size_t end = target.find('/', start);
      if (end == std::string_view::npos) end = target.size();
      if (end > start) parts.push_back(target.substr(start, end - start));
      start = end + 1;
    }
    for (size_t i = parts.size(); i-- > 0;) linked_.push_back({parts[i], origin, 0});
    return std::nullopt;
  }

  // What an absolute link target names below the root, when it begins with
  // the root's canonical path or with the root as the page spelled it.
  std::optional<std::string_view> below_root(std::string_view target) const {
    for (const std::string& root : {repo_.canonical(), repo_.root()}) {
      if (auto rest = after_prefix(target, root)) return rest;
    }
    return std::nullopt;
  }

  static std::optional<std::string_view> after_prefix(std::string_view target, std::string_view root) {
    auto skip_slashes = [](std::string_view& s) {
      while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    };
    if (root.empty() || root.front() != '/') return std::nullopt;
    for (;;) {
      skip_slashes(root);
      skip_slashes(target);
      if (root.empty()) return target;
      size_t root_end = std::min(root.find('/'), root.size());
      size_t target_end = std::min(target.find('/'), target.size());
      std::string_view root_part = root.substr(0, root_end);
      if (root_part == ".") {
        root.remove_prefix(root_end);
        continue;
      }
      if (root_part == ".." || root_part != target.substr(0, target_end)) return std::nullopt;
      root.remove_prefix(root_end);
      target.remove_prefix(target_end);
    }
  }

  const RepoDir& repo_;
  fs::UniqueFd cur_;
  std::vector<DirId> ids_;  // the folders from the root down to cur_
  // What is left to walk: the parts of links being followed (the last one
  // first), then the path's own parts from next_part_ on.
  std::span<const std::string_view> parts_;
  size_t next_part_ = 0;
  std::vector<Pending> linked_;
  std::deque<std::string> targets_;  // link texts that pending parts point into
  int links_ = 0;
};

// A path that names the git directory is refused whatever comes before the
// name, by both roads alike (links to it are met on the way).
bool names_git_dir(std::span<const std::string_view> parts) {
  for (std::string_view part : parts) {
    if (is_git_name(part)) return true;
  }
  return false;
}

// The parts joined by "/"; "." for none.
std::string joined_parts(std::span<const std::string_view> parts) {
  size_t size = parts.size();
  for (std::string_view part : parts) size += part.size();
  std::string path(size == 0 ? 1 : size - 1, '/');
  if (parts.empty()) path[0] = '.';
  size_t at = 0;
  for (std::string_view part : parts) {
    part.copy(path.data() + at, part.size());
    at += part.size() + 1;
  }
  return path;
}

}  // namespace

std::vector<std::string_view> path_parts(std::string_view rel) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

Result<std::string> unvalidated_below_root(const RepoDir& repo, const std::string& path) {
  if (path.empty() || path.front() != '/') return path;
  return path_below_root(repo.root(), path);
}

Lookup walk_beneath(const RepoDir& repo, std::span<const std::string_view> parts, int flags) {
  if (names_git_dir(parts)) return failed(Found::kGitDir);
  // A folder moved while the walk stepped out of it: look again, a few times.
  for (int attempt = 0;; ++attempt) {
    Lookup found = Walker(repo).run(parts, flags);
    if (found.found != Found::kError || found.error != EAGAIN || attempt == 3) return found;
  }
}

Lookup open_beneath(const RepoDir& repo, std::span<const std::string_view> parts, int flags) {
  if (names_git_dir(parts)) return failed(Found::kGitDir);
  // One call cannot tell what the folders on the way are: only a path whose
  // holder is the root (tested when it was opened) takes the kernel road.
  if (repo.kernel_road() && parts.size() <= 1) {
    std::string path = joined_parts(parts);
    int fd =
        fs::openat2(repo.fd(), path.c_str(), static_cast<uint64_t>(flags | O_CLOEXEC), fs::kBeneathNoLinks);
    if (fd >= 0) {
      fs::UniqueFd owned(fd);
      if (is_git_folder(repo, owned.get())) return failed(Found::kGitDir);
      return entry(std::move(owned));
    }
    if (errno == ENOSYS) repo.kernel_lacks_openat2();
    // A link on the way, or a failure: the walk says exactly what is there.
  }
  return walk_beneath(repo, parts, flags);
}

Result<fs::UniqueFd> make_folders(int folder, std::span<const std::string_view> parts, size_t from,
                                  size_t to) {
  fs::UniqueFd cur(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!cur) return fail(AppError::io_errno(errno));
  for (size_t i = from; i < to; ++i) {
    std::string name(parts[i]);
    int made = mkdirat(cur.get(), name.c_str(), 0777) == 0 ? 0 : errno;
    if (made != 0 && made != EEXIST) return fail(AppError::io_errno(made));
    fs::UniqueFd next(openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(AppError::io_errno(made != 0 ? made : errno));
    cur = std::move(next);
  }
  return cur;
}

AppError lookup_failure(const Lookup& lookup, const RepoDir& repo, const std::string& target,
                        std::string_view asked) {
  switch (lookup.found) {
    case Found::kGitDir: return git_dir_refusal(asked);
    case Found::kOutside: {
      // Worded as the resolved path; a path that comes back inside after
      // leaving (or a race) is named as sent.
      auto inside = ensure_inside_repo(repo.root(), target);
      if (!inside) return std::move(inside).error();
      return AppError::invalid_path(text::utf8_lossy(target));
    }
    case Found::kDanglingLink:
    case Found::kUncreatable: return AppError::invalid_path(text::utf8_lossy(target));
    case Found::kMissing:
    case Found::kMissingViaLink: return AppError::io_errno(ENOENT);
    case Found::kEntry:
    case Found::kError: break;
  }
  return AppError::io_errno(lookup.error);
}

}  // namespace quorvex::notes

#include "shell/protocol/fs_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/fs/openat2.h"

namespace quorvex::shell {

namespace {

std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out.lexically_normal();
}

// The rest of `path` below `root`, when it lies there.
std::optional<std::filesystem::path> below(const std::filesystem::path& path,
                                           const std::filesystem::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator shows up as an empty last element of the root.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

int openat2_beneath(int at, const std::filesystem::path& rest, int flags) {
  const std::string text = rest.empty() ? std::string(".") : rest.string();
  int fd =
      fs::openat2(at, text.c_str(), uint64_t(flags) | O_CLOEXEC, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  // A kernel without openat2: the place was checked a moment ago.
  if (fd < 0 && errno == ENOSYS) fd = ::openat(at, text.c_str(), flags | O_CLOEXEC);
  return fd;
}

}  // namespace

std::optional<ScopedPath> place_in_scope(const std::filesystem::path& path,
                                         std::span<const std::filesystem::path> roots) {
  if (!path.is_absolute()) return std::nullopt;
  const auto target = resolved(path);
  for (const auto& root : roots) {
    auto resolved_root = resolved(root);
    if (auto rest = below(target, resolved_root))
      return ScopedPath{std::move(resolved_root), std::move(*rest)};
  }
  return std::nullopt;
}

bool path_in_scope(const std::filesystem::path& path, std::span<const std::filesystem::path> roots) {
  return place_in_scope(path, roots).has_value();
}

fs::UniqueFd open_in_scope(const ScopedPath& place, int flags) {
  fs::UniqueFd root(::open(place.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return root;
  return fs::UniqueFd(openat2_beneath(root.get(), place.rest, flags));
}

int make_folder_in_scope(const ScopedPath& place, bool recursive) {
  // The root's own path is ours, not the page's.
  std::error_code ec;
  if (recursive) {
    std::filesystem::create_directories(place.root, ec);
  } else if (place.rest.empty()) {
    std::filesystem::create_directory(place.root, ec);
  }
  if (ec) return ec.value();
  if (place.rest.empty()) return 0;
  fs::UniqueFd root(::open(place.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return errno;
  const std::vector<std::filesystem::path> parts(place.rest.begin(), place.rest.end());
  std::filesystem::path made;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (recursive || i + 1 == parts.size()) {
      fs::UniqueFd parent(openat2_beneath(root.get(), made, O_PATH | O_DIRECTORY));
      if (!parent) return errno;
      if (::mkdirat(parent.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) return errno;
    }
    made /= parts[i];
  }
  // What stands there now must be a folder beneath the root (an existing one
  // is no failure, as for std::filesystem::create_directory).
  fs::UniqueFd folder(openat2_beneath(root.get(), place.rest, O_PATH | O_DIRECTORY));
  if (!folder) return errno == ENOTDIR ? EEXIST : errno;
  return 0;
}

}  // namespace quorvex::shell

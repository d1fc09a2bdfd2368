#include "shell/protocol/fs_scope.h"

#include <algorithm>

namespace quorvex::shell {

namespace {

std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out.lexically_normal();
}

bool below_or_at(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A trailing separator shows up as an empty last element of the root.
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

}  // namespace

bool path_in_scope(const std::filesystem::path& path, std::span<const std::filesystem::path> roots) {
  if (!path.is_absolute()) return false;
  auto target = resolved(path);
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::filesystem::path& root) { return below_or_at(target, resolved(root)); });
}

}  // namespace quorvex::shell

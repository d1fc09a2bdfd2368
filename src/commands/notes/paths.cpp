#include "commands/notes/paths.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "support/text/unicode_text.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

bool has_entry(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The longest path the kernel takes, without its terminating NUL, and the
// longest name of one folder entry.
constexpr size_t kMaxPathBytes = PATH_MAX - 1;
constexpr size_t kMaxNameBytes = NAME_MAX;

}  // namespace

bool path_is_inside(const std::string& canonical_root, const std::string& candidate) {
  if (canonical_root == "/") return true;
  if (candidate.compare(0, canonical_root.size(), canonical_root) != 0) return false;
  return candidate.size() == canonical_root.size() || candidate[canonical_root.size()] == '/';
}

std::string join_path(std::string_view root, std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return std::string(rel);
  std::string out(root);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return out;
}

PathParts split_path(std::string_view path) {
  PathParts out;
  out.absolute = !path.empty() && path.front() == '/';
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    pos = end + 1;
  }
  return out;
}

std::string PathParts::prefix(size_t count) const {
  if (count == 0) return absolute ? "/" : ".";
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

Result<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(AppError::io_errno(errno));
  return std::string(resolved.get());
}

Result<std::string> resolve_rel_path(const std::string& root, const std::string& rel) {
  std::string_view blank_test = text::trim_white_space(rel);
  while (!blank_test.empty() && (blank_test.front() == '/' || blank_test.front() == '\\')) {
    blank_test.remove_prefix(1);
  }
  if (blank_test.empty()) return fail(AppError::invalid_path("路径不能为空"));

  std::string_view path = rel;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (std::string_view part : split_path(path).parts) {
    if (part == "..") return fail(AppError::invalid_path(std::string(path)));
  }
  return join_path(root, path);
}

Result<void> check_path_text(std::string_view path) {
  if (path.size() > kMaxPathBytes) {
    return fail(AppError::invalid_path("路径过长：超过 " + std::to_string(kMaxPathBytes) + " 字节"));
  }
  // The bridge refuses it first, in the same words; a direct caller meets it here.
  if (path.find('\0') != std::string_view::npos) {
    return fail(
        AppError::invalid_path("data contained a nul byte that could not be represented as a string"));
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > kMaxNameBytes) {
      return fail(
          AppError::invalid_path("路径中的名称过长：超过 " + std::to_string(kMaxNameBytes) + " 字节"));
    }
    start = end + 1;
  }
  return {};
}

bool is_git_name(std::string_view name) {
  return name.size() == 4 && name[0] == '.' && (name[1] | 0x20) == 'g' && (name[2] | 0x20) == 'i' &&
         (name[3] | 0x20) == 't';
}

bool has_git_part(std::string_view path) {
  for (std::string_view part : split_path(path).parts) {
    if (is_git_name(part)) return true;
  }
  return false;
}

AppError git_dir_refusal(std::string_view path) {
  return AppError::invalid_path("仓库的 .git 目录不是笔记：" + text::utf8_lossy(path));
}

Result<std::string> resolved_candidate(const std::string& target) {
  if (auto canonical_target = canonical_path(target)) return canonical_target;
  // An entry that cannot be resolved: a link whose destination is missing.
  if (has_entry(target)) return fail(AppError::invalid_path(target));
  PathParts split = split_path(target);
  if (split.parts.empty()) return canonical_path(target);

  // The nearest existing ancestor. Existence only shrinks as parts are added,
  // so a binary search finds it in logarithmically many look-ups.
  size_t existing = 0, absent = split.parts.size();
  while (absent - existing > 1) {
    size_t middle = existing + (absent - existing) / 2;
    if (has_entry(split.prefix(middle))) {
      existing = middle;
    } else {
      absent = middle;
    }
  }
  auto ancestor = canonical_path(split.prefix(existing));
  if (!ancestor) return ancestor;
  std::string candidate = std::move(*ancestor);
  for (size_t i = existing; i < split.parts.size(); ++i) {
    if (split.parts[i] == "..") return fail(AppError::invalid_path(target));
    if (candidate.back() != '/') candidate += '/';
    candidate += split.parts[i];
  }
  return candidate;
}

Result<std::string> path_below_root(const std::string& root, const std::string& target) {
  auto canonical_root = canonical_path(root);
  if (!canonical_root) return canonical_root;
  auto candidate = resolved_candidate(target);
  if (!candidate) return candidate;
  if (!path_is_inside(*canonical_root, *candidate))
    return fail(AppError::invalid_path(text::utf8_lossy(*candidate)));
  return strip_root(*canonical_root, *candidate);
}

Result<void> ensure_inside_repo(const std::string& root, const std::string& target) {
  QUORVEX_TRY(path_below_root(root, target));
  return {};
}

std::string strip_root(std::string_view root, std::string_view full) {
  PathParts root_parts = split_path(root);
  PathParts full_parts = split_path(full);
  if (root_parts.absolute != full_parts.absolute || root_parts.parts.size() > full_parts.parts.size()) {
    return std::string(full);
  }
  for (size_t i = 0; i < root_parts.parts.size(); ++i) {
    if (root_parts.parts[i] != full_parts.parts[i]) return std::string(full);
  }
  std::string out;
  for (size_t i = root_parts.parts.size(); i < full_parts.parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += full_parts.parts[i];
  }
  return out;
}

}  // namespace quorvex::notes

#include "commands/notes/paths.h"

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

bool is_inside(const std::string& canonical_root, const std::string& candidate) {
  if (canonical_root == "/") return true;
  if (candidate.compare(0, canonical_root.size(), canonical_root) != 0) return false;
  return candidate.size() == canonical_root.size() || candidate[canonical_root.size()] == '/';
}

}  // namespace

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

Result<void> ensure_inside_repo(const std::string& root, const std::string& target) {
  auto canonical_root = canonical_path(root);
  if (!canonical_root) return fail(std::move(canonical_root).error());

  std::string candidate;
  if (auto canonical_target = canonical_path(target)) {
    candidate = std::move(*canonical_target);
  } else if (has_entry(target)) {
    // An entry that cannot be resolved: a link whose destination is missing.
    return fail(AppError::invalid_path(target));
  } else {
    PathParts split = split_path(target);
    if (split.parts.empty()) return fail(std::move(canonical_target).error());
    size_t existing = split.parts.size() - 1;
    while (existing > 0 && !has_entry(split.prefix(existing))) --existing;
    auto ancestor = canonical_path(split.prefix(existing));
    if (!ancestor) return fail(std::move(ancestor).error());
    candidate = std::move(*ancestor);
    for (size_t i = existing; i < split.parts.size(); ++i) {
      if (split.parts[i] == "..") return fail(AppError::invalid_path(target));
      if (candidate.back() != '/') candidate += '/';
      candidate += split.parts[i];
    }
  }
  if (!is_inside(*canonical_root, candidate))
    return fail(AppError::invalid_path(text::utf8_lossy(candidate)));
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

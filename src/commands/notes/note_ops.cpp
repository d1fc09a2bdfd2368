// The six commands that read or change one note or folder. Every check that
// can refuse runs before the first change on disk.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "commands/notes/notes_commands.h"
#include "commands/notes/paths.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Looked up with links followed: a dangling link does not exist.
bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool is_dir(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ends_with_md_ascii_folded(std::string_view path) {
  if (path.size() < 3) return false;
  std::string_view tail = path.substr(path.size() - 3);
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'd';
}

// mkdir -p: creates `path` and every missing folder above it.
Result<void> create_dir_all(const PathParts& split, size_t count) {
  if (count == 0) return {};
  std::string path = split.prefix(count);
  if (mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error != ENOENT) {
    if (is_dir(path)) return {};
    return fail(AppError::io_errno(error));
  }
  QUORVEX_TRY(create_dir_all(split, count - 1));
  if (mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  if (is_dir(path)) return {};
  return fail(AppError::io_errno(error));
}

Result<void> create_parent_dirs(const std::string& path) {
  PathParts split = split_path(path);
  if (split.parts.size() < 2) return {};
  return create_dir_all(split, split.parts.size() - 1);
}

Result<void> write_all(const std::string& path, const std::string& content, int extra_flags) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0666);
  if (fd < 0) return fail(AppError::io_errno(errno));
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return fail(AppError::io_errno(error));
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && errno != EINTR) return fail(AppError::io_errno(errno));
  return {};
}

Result<std::string> read_all(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io_errno(errno));
  std::string content;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) content.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return fail(AppError::io_errno(error));
    }
    content.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

}  // namespace

Result<std::string> read_note(const std::string& repo_path, const std::string& rel_path) {
  std::string path = join_path(repo_path, rel_path);
  QUORVEX_TRY(ensure_inside_repo(repo_path, path));
  auto content = read_all(path);
  if (!content) return content;
  if (!text::is_valid_utf8(*content)) return fail(AppError::io(kNotUtf8));
  return content;
}

Result<void> write_note(const std::string& repo_path, const std::string& rel_path,
                        const std::string& content) {
  std::string path = join_path(repo_path, rel_path);
  QUORVEX_TRY(ensure_inside_repo(repo_path, path));
  QUORVEX_TRY(create_parent_dirs(path));
  return write_all(path, content, O_TRUNC);
}

Result<void> create_note(const std::string& repo_path, const std::string& rel_path,
                         const std::string& content) {
  auto path = resolve_rel_path(repo_path, rel_path);
  if (!path) return fail(std::move(path).error());
  if (!ends_with_md_ascii_folded(rel_path)) return fail(AppError::message("仅支持创建 .md 笔记"));
  if (exists(*path)) return fail(AppError::message("文件已存在：" + rel_path));
  QUORVEX_TRY(ensure_inside_repo(repo_path, *path));
  QUORVEX_TRY(create_parent_dirs(*path));
  // Exclusive: a file that appeared since the check above is never overwritten.
  return write_all(*path, content, O_EXCL);
}

Result<void> mkdir_note(const std::string& repo_path, const std::string& rel_path) {
  auto path = resolve_rel_path(repo_path, rel_path);
  if (!path) return fail(std::move(path).error());
  if (exists(*path)) return fail(AppError::message("路径已存在：" + rel_path));
  QUORVEX_TRY(ensure_inside_repo(repo_path, *path));
  PathParts split = split_path(*path);
  return create_dir_all(split, split.parts.size());
}

Result<void> delete_path(const std::string& repo_path, const std::string& rel_path) {
  auto resolved = resolve_rel_path(repo_path, rel_path);
  if (!resolved) return fail(std::move(resolved).error());
  if (!exists(*resolved)) return fail(AppError::message("不存在：" + rel_path));
  QUORVEX_TRY(ensure_inside_repo(repo_path, *resolved));

  // Without "." parts and trailing "/": a link at the path is removed as the
  // link, and "d/." removes d rather than emptying it.
  PathParts split = split_path(*resolved);
  std::string path = split.prefix(split.parts.size());
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // "." names the repository itself; removing it would empty the whole folder.
    auto canonical_root = canonical_path(repo_path);
    auto canonical_target = canonical_path(path);
    if (canonical_root && canonical_target && *canonical_root == *canonical_target) {
      return fail(AppError::invalid_path(rel_path));
    }
    std::error_code error;
    std::filesystem::remove_all(path, error);  // never follows the links inside
    if (error) return fail(AppError::io_errno(error.value()));
    return {};
  }
  if (unlink(path.c_str()) != 0) return fail(AppError::io_errno(errno));
  return {};
}

Result<void> rename_path(const std::string& repo_path, const std::string& from_rel,
                         const std::string& to_rel) {
  auto source = resolve_rel_path(repo_path, from_rel);
  if (!source) return fail(std::move(source).error());
  auto target = resolve_rel_path(repo_path, to_rel);
  if (!target) return fail(std::move(target).error());
  if (!exists(*source)) return fail(AppError::message("不存在：" + from_rel));
  if (exists(*target)) return fail(AppError::message("目标已存在：" + to_rel));
  QUORVEX_TRY(ensure_inside_repo(repo_path, *source));
  QUORVEX_TRY(ensure_inside_repo(repo_path, *target));
  QUORVEX_TRY(create_parent_dirs(*target));
  // No replacing: an entry that appeared at the target since the check stays.
  if (renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(AppError::io_errno(errno));
  // The file system may not know the flag; EINVAL is also a folder moved into itself, which rename refuses
  // too.
  if (rename(source->c_str(), target->c_str()) != 0) return fail(AppError::io_errno(errno));
  return {};
}

}  // namespace quorvex::notes

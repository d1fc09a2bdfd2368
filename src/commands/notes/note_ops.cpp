// The six commands that read or change one note or folder. Each opens the
// repository once and reaches every path through that handle: the look-up
// that proves a path inside is the same operation that uses it, and new
// entries, removals and renames are *at calls on folders found that way, so
// a link swapped in between two steps cannot lead anywhere else. Every check
// that can refuse runs before the first change on disk.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "commands/notes/beneath.h"
#include "commands/notes/folder_tree.h"
#include "commands/notes/notes_commands.h"
#include "commands/notes/paths.h"
#include "commands/notes/repo_dir.h"
#include "support/fs/unique_fd.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
// A note is a file. Anything else named like one (a FIFO x.md) is opened
// without waiting and refused: opened as usual it would hold the window
// until another program wrote to it or read from it.
constexpr const char* kNotAFile = "不是普通文件";
constexpr int kNoWait = O_NONBLOCK | O_NOCTTY;
// A file with another name somewhere (a hard link, perhaps to a file outside
// the repository, or into a git directory) is refused for writing: written
// in place it would change every name at once, and a new file put in its
// place would quietly cut the link its owner made.
constexpr const char* kHardLinked = "文件另有硬链接，写入会同时改动别处的同一文件，未写入";

using Parts = std::vector<std::string_view>;

bool ends_with_md_ascii_folded(std::string_view path) {
  if (path.size() < 3) return false;
  std::string_view tail = path.substr(path.size() - 3);
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'd';
}

std::string_view without_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// The text checks every path argument passes before the disk is touched.
Result<void> check_argument(const std::string& path) {
  QUORVEX_TRY(check_path_text(path));
  if (has_git_part(path)) return fail(git_dir_refusal(path));
  return {};
}

// The same, then the lexical rules of the validating commands; answers the
// joined path that the refusals name.
Result<std::string> check_validated_argument(const std::string& root, const std::string& path) {
  QUORVEX_TRY(check_path_text(path));
  auto joined = resolve_rel_path(root, path);
  if (!joined) return joined;
  if (has_git_part(path)) return fail(git_dir_refusal(path));
  return joined;
}

// Nothing is at the path, for the commands that say so in their own words.
bool is_absent(const Lookup& lookup) {
  switch (lookup.found) {
    case Found::kMissing:
    case Found::kDanglingLink:
    case Found::kMissingViaLink:
    case Found::kUncreatable: return true;
    case Found::kError: return lookup.error == ENOENT || lookup.error == ENOTDIR;
    default: return false;
  }
}

// What a socket, or a FIFO without a reader, answers to an open that does not wait.
bool is_not_a_file(const Lookup& lookup) {
  return lookup.found == Found::kError && lookup.error == ENXIO;
}

// Writes `content` as the whole file `fd`, opened for writing without
// truncating: it is emptied only once known to be a file with one name.
Result<void> write_all(fs::UniqueFd fd, const std::string& content) {
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return fail(AppError::io_errno(errno));
  if (!S_ISREG(info.st_mode)) return fail(AppError::io(kNotAFile));
  if (info.st_nlink > 1) return fail(AppError::io(kHardLinked));
  if (info.st_size != 0 && ftruncate(fd.get(), 0) != 0) return fail(AppError::io_errno(errno));
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io_errno(errno));
    }
    written += static_cast<size_t>(n);
  }
  if (int error = fd.close()) return fail(AppError::io_errno(error));
  return {};
}

Result<std::string> read_all(fs::UniqueFd fd) {
  std::string content;
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return fail(AppError::io_errno(errno));
  // A folder fails at its read, with the system's own words.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return fail(AppError::io(kNotAFile));
  if (S_ISREG(info.st_mode)) content.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io_errno(errno));
    }
    content.append(chunk, static_cast<size_t>(n));
  }
}

// A note made by create_new_file; no descriptor and `appeared` when an entry
// took its place meanwhile (it is never written through).
struct NewFile {
  fs::UniqueFd fd;
  bool appeared = false;
};

// Makes a new note where `missing` found nothing (a look-up of non-empty
// parts): the missing folders above it, then the file, exclusively and
// without following a link.
Result<NewFile> create_new_file(const Lookup& missing, const Parts& parts) {
  size_t last = parts.size() - 1;
  auto folder = make_folders(missing.fd.get(), parts, missing.missing_at, last);
  if (!folder) return fail(std::move(folder).error());
  std::string name(parts[last]);
  fs::UniqueFd fd(openat(folder->get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd && errno != EEXIST) return fail(AppError::io_errno(errno));
  bool appeared = !fd;
  return NewFile{std::move(fd), appeared};
}

// The folder that holds the last part, links followed up to it; the last
// part itself is used as it is, never followed.
Lookup open_holder(const RepoDir& repo, const Parts& parts) {
  return open_beneath(repo, std::span(parts).first(parts.size() - 1), O_PATH | O_DIRECTORY);
}

}  // namespace

Result<std::string> read_note(const std::string& repo_path, const std::string& rel_path) {
  QUORVEX_TRY(check_argument(rel_path));
  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  auto below = unvalidated_below_root(*repo, rel_path);
  if (!below) return fail(std::move(below).error());
  Lookup note = open_beneath(*repo, path_parts(*below), O_RDONLY | kNoWait);
  if (is_not_a_file(note)) return fail(AppError::io(kNotAFile));
  if (!note.ok()) return fail(lookup_failure(note, *repo, join_path(repo_path, rel_path), rel_path));
  auto content = read_all(std::move(note.fd));
  if (!content) return content;
  if (!text::is_valid_utf8(*content)) return fail(AppError::io(kNotUtf8));
  return content;
}

Result<void> write_note(const std::string& repo_path, const std::string& rel_path,
                        const std::string& content) {
  QUORVEX_TRY(check_argument(rel_path));
  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  auto below = unvalidated_below_root(*repo, rel_path);
  if (!below) return fail(std::move(below).error());
  Parts parts = path_parts(*below);
  // Twice at most: a note made by someone else between the look-up and the
  // exclusive creation is then written in place like any existing note.
  for (int attempt = 0;; ++attempt) {
    Lookup note = open_beneath(*repo, parts, O_WRONLY | kNoWait);
    if (note.ok()) return write_all(std::move(note.fd), content);
    if (is_not_a_file(note)) return fail(AppError::io(kNotAFile));
    if (note.found != Found::kMissing) {
      return fail(lookup_failure(note, *repo, join_path(repo_path, rel_path), rel_path));
    }
    auto created = create_new_file(note, parts);
    if (!created) return fail(std::move(created).error());
    if (!created->appeared) return write_all(std::move(created->fd), content);
    if (attempt == 1) return fail(AppError::io_errno(EEXIST));
  }
}

Result<void> create_note(const std::string& repo_path, const std::string& rel_path,
                         const std::string& content) {
  auto joined = check_validated_argument(repo_path, rel_path);
  if (!joined) return fail(std::move(joined).error());
  if (!ends_with_md_ascii_folded(rel_path)) return fail(AppError::message("仅支持创建 .md 笔记"));
  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  Parts parts = path_parts(without_leading_slashes(rel_path));
  Lookup existing = open_beneath(*repo, parts, O_PATH);
  if (existing.ok()) return fail(AppError::message("文件已存在：" + rel_path));
  if (existing.found != Found::kMissing) return fail(lookup_failure(existing, *repo, *joined, rel_path));
  auto created = create_new_file(existing, parts);
  if (!created) return fail(std::move(created).error());
  // Exclusive: a file that appeared since the look-up is never overwritten.
  if (created->appeared) return fail(AppError::message("文件已存在：" + rel_path));
  return write_all(std::move(created->fd), content);
}

Result<void> mkdir_note(const std::string& repo_path, const std::string& rel_path) {
  auto joined = check_validated_argument(repo_path, rel_path);
  if (!joined) return fail(std::move(joined).error());
  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  Parts parts = path_parts(without_leading_slashes(rel_path));
  Lookup existing = open_beneath(*repo, parts, O_PATH);
  if (existing.ok()) return fail(AppError::message("路径已存在：" + rel_path));
  if (existing.found != Found::kMissing) return fail(lookup_failure(existing, *repo, *joined, rel_path));
  auto made = make_folders(existing.fd.get(), parts, existing.missing_at, parts.size());
  if (!made) return fail(std::move(made).error());
  return {};
}

Result<void> delete_path(const std::string& repo_path, const std::string& rel_path) {
  auto joined = check_validated_argument(repo_path, rel_path);
  if (!joined) return fail(std::move(joined).error());
  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  // Without "." parts and a trailing "/": a link at the path is removed as
  // the link, and "d/." removes d rather than emptying it.
  Parts parts = path_parts(without_leading_slashes(rel_path));
  // "." names the repository itself; removing it would empty the whole folder.
  if (parts.empty()) return fail(AppError::invalid_path(rel_path));
  Lookup existing = open_beneath(*repo, parts, O_PATH);
  if (is_absent(existing)) return fail(AppError::message("不存在：" + rel_path));
  if (!existing.ok()) return fail(lookup_failure(existing, *repo, *joined, rel_path));

  Lookup holder = open_holder(*repo, parts);
  if (!holder.ok()) return fail(lookup_failure(holder, *repo, *joined, rel_path));
  std::string name(parts.back());
  struct stat info;
  if (fstatat(holder.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return fail(AppError::message("不存在：" + rel_path));
    return fail(AppError::io_errno(errno));
  }
  if (S_ISDIR(info.st_mode)) return remove_folder_tree(*repo, holder.fd.get(), name, parts.size(), rel_path);
  if (unlinkat(holder.fd.get(), name.c_str(), 0) != 0) return fail(AppError::io_errno(errno));
  return {};
}

Result<void> rename_path(const std::string& repo_path, const std::string& from_rel,
                         const std::string& to_rel) {
  auto source_text = check_validated_argument(repo_path, from_rel);
  if (!source_text) return fail(std::move(source_text).error());
  auto target_text = check_validated_argument(repo_path, to_rel);
  if (!target_text) return fail(std::move(target_text).error());
  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  Parts from = path_parts(without_leading_slashes(from_rel));
  Parts to = path_parts(without_leading_slashes(to_rel));

  Lookup source = open_beneath(*repo, from, O_PATH);
  if (is_absent(source)) return fail(AppError::message("不存在：" + from_rel));
  if (!source.ok()) return fail(lookup_failure(source, *repo, *source_text, from_rel));
  // The repository itself cannot move below itself.
  if (from.empty()) return fail(AppError::invalid_path(from_rel));
  Lookup target = open_beneath(*repo, to, O_PATH);
  if (target.ok()) return fail(AppError::message("目标已存在：" + to_rel));
  if (target.found != Found::kMissing) return fail(lookup_failure(target, *repo, *target_text, to_rel));

  Lookup source_holder = open_holder(*repo, from);
  if (!source_holder.ok()) return fail(lookup_failure(source_holder, *repo, *source_text, from_rel));
  std::string source_name(from.back());
  auto holds = holds_git_dir(*repo, source_holder.fd.get(), source_name, from.size(), from_rel);
  if (!holds) return fail(std::move(holds).error());
  if (*holds) return fail(git_dir_refusal(from_rel));
  auto target_holder = make_folders(target.fd.get(), to, target.missing_at, to.size() - 1);
  if (!target_holder) return fail(std::move(target_holder).error());
  std::string target_name(to.back());

  // No replacing: an entry that appeared at the target since the look-up stays.
  int from_fd = source_holder.fd.get(), to_fd = target_holder->get();
  if (renameat2(from_fd, source_name.c_str(), to_fd, target_name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return fail(AppError::message("目标已存在：" + to_rel));
  if (errno != EINVAL && errno != ENOSYS) return fail(AppError::io_errno(errno));
  // The file system may not know the flag (EINVAL is also a folder moved into
  // itself, which the plain rename refuses as well): look again, then rename.
  struct stat info;
  if (fstatat(to_fd, target_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return fail(AppError::message("目标已存在：" + to_rel));
  }
  if (renameat(from_fd, source_name.c_str(), to_fd, target_name.c_str()) != 0) {
    return fail(AppError::io_errno(errno));
  }
  return {};
}

}  // namespace quorvex::notes

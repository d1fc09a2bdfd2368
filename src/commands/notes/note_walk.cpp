/*
 * Walks every note below the repository root with a stack of Level records instead of recursion.
 * walk_all pops a level once its entries run out, rebuilds rel_ from that level's rel_size plus
 * the next entry's name, and hands the entry to visit_entry. Real folders are opened without
 * following links, and links are resolved through open_link_target. Both kinds of folder go
 * through enter, which skips git directories and folders already on the current descent, enforces
 * the depth and link bounds, and reads the folder whole before pushing it. The helpers below
 * decide names and kinds, read folders, resolve links and open found notes.
 */
#include "commands/notes/note_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "commands/notes/beneath.h"
#include "support/fs/dir_stream.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

// One folder on the descent.
struct Level {
  // Its descriptor is the dir_fd used to open children and to report notes, so it must stay open
  // while the level is on the stack.
  fs::DirStream dir;  // read whole; kept for its descriptor
  DirId id;
  FolderEntries listing;
  // The index of the next entry to visit; when it equals entries.size() the level is popped.
  size_t next = 0;
  size_t rel_size = 0;  // the folder's own path is rel_ cut to this
  bool behind_link = false;
};

class Walker {
 public:
  Walker(const RepoDir& repo, const NoteVisitor& visit) : repo_(repo), visit_(visit) {}

  Result<void> walk_all() {
    fs::UniqueFd root(openat(repo_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return fail(AppError::io_errno(errno));
    // The root is entered with rel_ empty, so paths below it carry no leading "/".
    QUORVEX_TRY(enter(std::move(root), false));
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.next == level.listing.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const FolderEntries::Entry& entry = level.listing.entries[level.next++];
      // Cuts rel_ back to this folder's path before appending; for folder "a/b" (rel_size 3) and
      // entry "n.md", rel_ becomes "a/b/n.md".
      rel_.resize(level.rel_size);
      if (!rel_.empty()) rel_ += '/';
      rel_ += level.listing.name(entry);
      QUORVEX_TRY(visit_entry(level, entry));
    }
    return {};
  }

 private:
  // Pushes the folder `fd` (at rel_) unless it is a git directory or one the
  // descent is already inside.
  Result<void> enter(fs::UniqueFd fd, bool behind_link) {
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return fail(AppError::io_errno(errno));
    DirId id = dir_id(info);
    if (repo_.is_git_dir(id)) return {};
    // Compares device and inode with each open ancestor, so a link back up to one of them ends the
    // descent without error.
    for (const Level& above : stack_) {
      if (above.id == id) return {};
    }
    // Checked before the push, so the stack can reach kMaxWalkDepth + 1 levels; skipped git and
    // repeated folders never trigger it.
    if (stack_.size() > kMaxWalkDepth) return fail(too_deep_refusal(rel_));
    // Each folder entered through a link costs one unit of the shared allowance.
    if (behind_link) QUORVEX_TRY(spend());
    Level level;
    if (int error = level.dir.open(std::move(fd))) return fail(AppError::io_errno(error));
    if (int error = read_folder(level.dir, level.listing)) return fail(AppError::io_errno(error));
    // The shape is known only after the whole read; such a folder is dropped here and its stream
    // closes with the local Level.
    if (level.listing.shape.is_git_dir()) return {};
    level.id = id;
    level.rel_size = rel_.size();
    level.behind_link = behind_link;
    stack_.push_back(std::move(level));
    return {};
  }

  Result<void> spend() {
    // The counter is never reset during a walk, so the refusal comes at unit kMaxWorkThroughLinks
    // + 1.
    if (++work_through_links_ > kMaxWorkThroughLinks) return fail(too_many_links_refusal());
    return {};
  }

  // `level` is valid only until the next push.
  Result<void> visit_entry(Level& level, const FolderEntries::Entry& entry) {
    const char* name = level.listing.c_name(entry);
    EntryKind kind = entry.kind;
    bool behind = level.behind_link;
    if (kind == EntryKind::kFolder) {
      ChildFolder child = open_child_folder(level.dir.fd(), name);
      if (child.git) return {};
      if (child.fd) return enter(std::move(child.fd), behind);
      if (child.error != 0) return fail(AppError::io_errno(child.error));
      // The entry changed since listing; it falls through and is handled as the link or other
      // entry it now is.
      kind = child.kind;
    }
    if (kind == EntryKind::kLink) {
      // Links met on a descent that did not pass through a link cost nothing.
      if (behind) QUORVEX_TRY(spend());
      auto target = open_link_target(repo_, rel_);
      if (!target) return fail(std::move(target).error());
      switch (target->leads) {
        // Everything below a followed link is marked behind_link, whatever this level's flag was.
        case LinkLeads::kFolder: return enter(std::move(target->fd), true);
        case LinkLeads::kIntoGit: return {};
        case LinkLeads::kElsewhere: break;
      }
    }
    std::string_view name_view = level.listing.name(entry);
    // Reached for files, for links leading elsewhere, and for entries whose kind could not be
    // read; only note names are reported.
    if (is_note_name(name_view))
      visit_(FoundNote{&repo_, level.dir.fd(), rel_, name_view, kind == EntryKind::kLink});
    return {};
  }

  const RepoDir& repo_;
  const NoteVisitor& visit_;
  std::string rel_;
  std::vector<Level> stack_;
  size_t work_through_links_ = 0;
};

}  // namespace

bool is_hidden_name(std::string_view name) {
  // A name starting with "." that is not valid UTF-8 is not treated as hidden.
  return !name.empty() && name.front() == '.' && text::is_valid_utf8(name);
}

bool is_note_name(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view tail = name.substr(name.size() - 3);
  // OR-ing 0x20 folds ASCII capitals, so 'M' (0x4D) becomes 'm' (0x6D) and "X.MD" counts.
  if (tail[0] != '.' || (tail[1] | 0x20) != 'm' || (tail[2] | 0x20) != 'd') return false;
  return text::is_valid_utf8(name);
}

EntryKind entry_kind(int dir_fd, const dirent& entry) {
  unsigned char type = entry.d_type;
  // Some file systems leave d_type unknown; the entry is then checked with fstatat without
  // following a link.
  if (type == DT_UNKNOWN) {
    struct stat info;
    if (fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
    if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
    if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
    return EntryKind::kOther;
  }
  if (type == DT_DIR) return EntryKind::kFolder;
  if (type == DT_LNK) return EntryKind::kLink;
  return EntryKind::kOther;
}

ChildFolder open_child_folder(int dir_fd, const char* name) {
  ChildFolder child;
  // Looked at before it is opened for reading, so that a git directory is not
  // read at all; only a folder with a HEAD is looked at closely.
  std::string head = std::string(name) + "/HEAD";
  struct stat info;
  if (fstatat(dir_fd, head.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    fs::UniqueFd path(openat(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (path && looks_like_git_dir(path.get())) {
      child.git = true;
      return child;
    }
  }
  child.fd.reset(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (child.fd) return child;
  // Swapped for a link or a file since it was listed: taken as what it is now.
  if (errno == ELOOP) {
    child.kind = EntryKind::kLink;
  } else if (errno == ENOTDIR) {
    child.kind = EntryKind::kOther;
  } else {
    child.error = errno;
  }
  return child;
}

AppError too_deep_refusal(std::string_view rel) {
  return AppError::io("文件夹层级超过 " + std::to_string(kMaxWalkDepth) + " 层，未能走完：" +
                      text::utf8_lossy(rel));
}

AppError too_many_links_refusal() {
  return AppError::io("经链接走过的文件夹和链接超过 " + std::to_string(kMaxWorkThroughLinks) +
                      " 个，未能走完");
}

int read_folder(int fd, FolderEntries& out) {
  // The duplicate goes to the DirStream, so the caller's descriptor stays open.
  fs::UniqueFd listed(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listed) return errno;
  fs::DirStream dir;
  if (int error = dir.open(std::move(listed))) return error;
  return read_folder(dir, out);
}

int read_folder(fs::DirStream& dir, FolderEntries& out) {
  out.names.clear();
  out.entries.clear();
  out.shape = GitShape();
  for (;;) {
    int error = 0;
    const dirent* entry = dir.next(error);
    if (!entry) return error;
    std::string_view name(entry->d_name);
    if (is_hidden_name(name)) continue;
    EntryKind kind = entry_kind(dir.fd(), *entry);
    out.shape.add(name, kind == EntryKind::kFolder);
    out.entries.push_back(
        {static_cast<uint32_t>(out.names.size()), static_cast<uint32_t>(name.size()), kind});
    // Copies the terminating NUL too; for "a.md" followed by "b", the entries start at offsets 0
    // and 5.
    out.names.append(name.data(), name.size() + 1);
  }
}

Result<LinkTarget> open_link_target(const RepoDir& repo, std::string_view rel) {
  LinkTarget out;
  Lookup folder = open_beneath(repo, path_parts(rel), O_RDONLY | O_DIRECTORY);
  if (folder.ok()) {
    out.leads = LinkLeads::kFolder;
    out.fd = std::move(folder.fd);
    return out;
  }
  if (folder.found == Found::kGitDir) {
    out.leads = LinkLeads::kIntoGit;
  } else if (folder.found == Found::kError && folder.error != ENOTDIR && folder.error != ENOENT &&
             folder.error != ELOOP && where_link_leads(repo, rel) == LinkLeads::kFolder) {
    return fail(AppError::io_errno(folder.error));  // a folder that cannot be read
  }
  return out;
}

LinkLeads where_link_leads(const RepoDir& repo, std::string_view rel) {
  Lookup found = open_beneath(repo, path_parts(rel), O_PATH | O_DIRECTORY);
  if (found.ok()) return LinkLeads::kFolder;
  return found.found == Found::kGitDir ? LinkLeads::kIntoGit : LinkLeads::kElsewhere;
}

constexpr int kNoteOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

fs::UniqueFd open_note_entry(int dir_fd, const char* name) {
  return fs::UniqueFd(openat(dir_fd, name, kNoteOpenFlags | O_NOFOLLOW | O_CLOEXEC));
}

fs::UniqueFd open_found_note(const FoundNote& note) {
  constexpr int kFlags = kNoteOpenFlags;
  // The name is the folder entry's own, which ends in a NUL.
  if (!note.via_link) return open_note_entry(note.dir_fd, note.name.data());
  // A link is resolved again from the root along its path, with no O_NOFOLLOW, so it may lead only
  // beneath the repository.
  Lookup found = open_beneath(*note.repo, path_parts(note.rel_path), kFlags);
  if (!found.ok()) return {};
  return std::move(found.fd);
}

Result<void> walk_notes(const RepoDir& repo, const NoteVisitor& visit) {
  return Walker(repo, visit).walk_all();
}

}  // namespace quorvex::notes

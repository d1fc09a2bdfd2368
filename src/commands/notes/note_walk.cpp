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

class Walker {
 public:
  Walker(const RepoDir& repo, const NoteVisitor& visit, VisitedFolders visited = {},
         std::vector<std::string> linked = {})
      : repo_(repo), visit_(visit), visited_(std::move(visited)), linked_(std::move(linked)) {}

  Result<void> walk_all() {
    fs::UniqueFd root(openat(repo_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return fail(AppError::io_errno(errno));
    QUORVEX_TRY(walk(std::move(root)));
    return walk_linked();
  }

  // Links to folders come after every real folder, so a folder reachable
  // without links is reported under its own path. Walking one may add more.
  Result<void> walk_linked() {
    for (size_t i = 0; i < linked_.size(); ++i) {
      rel_ = linked_[i];
      Lookup folder = open_beneath(repo_, path_parts(rel_), O_RDONLY | O_DIRECTORY);
      if (folder.ok()) {
        QUORVEX_TRY(walk(std::move(folder.fd)));
      } else if (folder.found == Found::kError) {
        return fail(AppError::io_errno(folder.error));
      }
      // Anything else changed since it was seen; it leads nowhere to walk.
    }
    return {};
  }

 private:
  Result<void> walk(fs::UniqueFd fd) {
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return fail(AppError::io_errno(errno));
    if (repo_.is_git_dir(dir_id(info)) || !visited_.insert(dir_id(info)).second) return {};
    fs::DirStream dir;
    if (int error = dir.open(std::move(fd))) return fail(AppError::io_errno(error));
    for (;;) {
      int error = 0;
      const dirent* entry = dir.next(error);
      if (!entry) {
        if (error != 0) return fail(AppError::io_errno(error));
        return {};
      }
      std::string_view name(entry->d_name);
      if (is_hidden_name(name)) continue;
      size_t rel_size = rel_.size();
      if (!rel_.empty()) rel_ += '/';
      rel_ += name;
      auto result = visit_entry(dir.fd(), *entry);
      rel_.resize(rel_size);
      if (!result) return result;
    }
  }

  Result<void> visit_entry(int dir_fd, const dirent& entry) {
    std::string_view name(entry.d_name);
    EntryKind kind = entry_kind(dir_fd, entry);
    if (kind == EntryKind::kFolder) {
      ChildFolder child = open_child_folder(dir_fd, entry.d_name);
      if (child.fd) return walk(std::move(child.fd));
      if (child.error != 0) return fail(AppError::io_errno(child.error));
      kind = child.kind;
    }
    if (kind == EntryKind::kLink) {
      switch (where_link_leads(repo_, rel_)) {
        case LinkLeads::kFolder: linked_.push_back(rel_); return {};
        case LinkLeads::kIntoGit: return {};
        case LinkLeads::kElsewhere: break;
      }
    }
    if (is_note_name(name)) visit_(FoundNote{&repo_, dir_fd, rel_, name, kind == EntryKind::kLink});
    return {};
  }

  const RepoDir& repo_;
  const NoteVisitor& visit_;
  std::string rel_;
  VisitedFolders visited_;
  std::vector<std::string> linked_;  // paths of links to folders, walked last
};

}  // namespace

bool is_hidden_name(std::string_view name) {
  return !name.empty() && name.front() == '.' && text::is_valid_utf8(name);
}

bool is_note_name(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view tail = name.substr(name.size() - 3);
  if (tail[0] != '.' || (tail[1] | 0x20) != 'm' || (tail[2] | 0x20) != 'd') return false;
  return text::is_valid_utf8(name);
}

EntryKind entry_kind(int dir_fd, const dirent& entry) {
  unsigned char type = entry.d_type;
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
  Lookup found = open_beneath(*note.repo, path_parts(note.rel_path), kFlags);
  if (!found.ok()) return {};
  return std::move(found.fd);
}

Result<void> walk_notes(const RepoDir& repo, const NoteVisitor& visit) {
  return Walker(repo, visit).walk_all();
}

Result<void> walk_linked_folders(const RepoDir& repo, VisitedFolders visited, std::vector<std::string> linked,
                                 const NoteVisitor& visit) {
  return Walker(repo, visit, std::move(visited), std::move(linked)).walk_linked();
}

}  // namespace quorvex::notes

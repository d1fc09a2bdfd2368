// What counts as a note, and the walk over a repository that list_all_notes
// and search_notes share. The walk goes down real folders without following
// links; a link is followed only where it leads to a folder beneath the
// repository, after the real folders, and every folder is walked once (by
// its device and inode), so no arrangement of links can make it revisit one
// or leave the repository. Git directories are never entered.
#pragma once

#include <dirent.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/notes/repo_dir.h"
#include "foundation/result.h"
#include "support/fs/unique_fd.h"

namespace quorvex::notes {

// A name that is valid UTF-8 and begins with "." (".git", ".trash.md").
bool is_hidden_name(std::string_view name);

// A file name that makes a note: valid UTF-8, ending in ".md" in any case.
bool is_note_name(std::string_view name);

// A folder entry's kind, links not followed (an entry that cannot be looked
// up counts as other).
enum class EntryKind { kFolder, kLink, kOther };
EntryKind entry_kind(int dir_fd, const dirent& entry);

// A folder entry opened as a folder without following a link; when it was
// swapped for a link or a file since it was listed, its kind now (kLink,
// kOther) and no descriptor. `error` is set when it could not be opened for
// any other reason.
struct ChildFolder {
  EntryKind kind = EntryKind::kFolder;
  fs::UniqueFd fd;
  int error = 0;
};
ChildFolder open_child_folder(int dir_fd, const char* name);

// Where the link at `rel` (below the root) leads beneath the repository: to
// a folder, into a git directory (left out of every listing), or elsewhere
// (a note, nowhere, or out of the repository: then not followed, and taken
// for an entry that cannot be looked up).
enum class LinkLeads { kFolder, kIntoGit, kElsewhere };
LinkLeads where_link_leads(const RepoDir& repo, std::string_view rel);

// A note found by the walk; the views are valid only during the visit.
struct FoundNote {
  const RepoDir* repo;
  int dir_fd;                 // the open folder that holds the note (-1 for some links)
  std::string_view rel_path;  // below the root, parts joined by "/", bytes as found
  std::string_view name;      // the folder entry's name, NUL-terminated
  bool via_link;              // the entry is a link (perhaps leading nowhere readable)
};

// Opens the note for reading without blocking: a regular entry without
// following a link, a link only beneath the repository. Empty when it cannot.
fs::UniqueFd open_found_note(const FoundNote& note);

// The road open_found_note takes for an entry that is not a link: `name` in
// the open folder `dir_fd`, without following a link, without blocking.
fs::UniqueFd open_note_entry(int dir_fd, const char* name);

using NoteVisitor = std::function<void(const FoundNote&)>;

// Calls `visit` for every note below the root that is not hidden. A folder
// that cannot be opened or read ends the walk with an Io error.
Result<void> walk_notes(const RepoDir& repo, const NoteVisitor& visit);

struct DirIdHash {
  size_t operator()(const DirId& id) const noexcept {
    return std::hash<dev_t>()(id.dev) * 31 + std::hash<ino_t>()(id.ino);
  }
};
using VisitedFolders = std::unordered_set<DirId, DirIdHash>;

// The last stage of walk_notes, for a walk of the real folders made some
// other way: the links to folders beneath the repository that it met, in
// the order walk_notes meets them, each walked unless its folder is in
// `visited` (walking one may add more).
Result<void> walk_linked_folders(const RepoDir& repo, VisitedFolders visited, std::vector<std::string> linked,
                                 const NoteVisitor& visit);

}  // namespace quorvex::notes

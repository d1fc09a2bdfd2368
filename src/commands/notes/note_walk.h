// What counts as a note, and the walk over a repository that list_all_notes
// and search_notes share. The walk keeps its own stack (one open folder per
// level, never the thread's stack), enters real folders without following
// links, and follows a link only where it leads to a folder beneath the
// repository. A folder is walked under every path that reaches it, unless it
// is already on the current descent (its device and inode match a folder
// above), so a link back up ends there. Git directories, by identity or by
// shape, are never entered.
//
// Two bounds keep a walk from running away, each refused with its own text:
// - kMaxWalkDepth folders on one descent. Each level holds its folder open,
//   and descriptors are shared with the whole window (1024 a process on most
//   systems); 256 leaves room for the rest and for the search's threads, and
//   is far beyond any folder of notes a person keeps.
// - kMaxWorkThroughLinks folders entered, and links looked up, on descents
//   that went through a link. Real folders are each walked once, but every
//   link can walk a tree again, and links to links multiply (nine folders
//   linking to each other give a million descents); 10,000 is several times
//   any sane use of links inside one notes folder, and such a mesh is
//   refused within about a second.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/notes/repo_dir.h"
#include "foundation/result.h"
#include "support/fs/dir_stream.h"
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
// kOther) and no descriptor; `git` and no descriptor when it is a git
// directory by its shape (then never opened for reading). `error` is set
// when it could not be opened for any other reason.
struct ChildFolder {
  EntryKind kind = EntryKind::kFolder;
  fs::UniqueFd fd;
  int error = 0;
  bool git = false;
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

inline constexpr size_t kMaxWalkDepth = 256;
inline constexpr size_t kMaxWorkThroughLinks = 10000;

// The refusals of the two bounds: the first names the folder too deep; the
// second ends the walk wherever the allowance runs out, so it names none.
AppError too_deep_refusal(std::string_view rel);
AppError too_many_links_refusal();

// A folder's entries read whole, so that its shape is known before anything
// in it is reported and its directory stream is closed before going deeper.
// Names end in a NUL.
struct FolderEntries {
  struct Entry {
    uint32_t name_at;
    uint32_t name_size;
    EntryKind kind;
  };
  std::string names;
  std::vector<Entry> entries;
  GitShape shape;
  std::string_view name(const Entry& entry) const { return {names.data() + entry.name_at, entry.name_size}; }
  const char* c_name(const Entry& entry) const { return names.data() + entry.name_at; }
};

// Reads the folder `fd` (opened for reading; it stays open) whole, hidden
// entries left out. 0, or the errno value of the open or read that failed.
int read_folder(int fd, FolderEntries& out);
// The same from a stream of its own, from where it stands.
int read_folder(fs::DirStream& dir, FolderEntries& out);

// How a walk takes a link entry: the folder it leads to, opened for reading
// (`fd` set), a link into a git directory (left out), or anything else (a
// note, nowhere, out of the repository: taken for an entry that cannot be
// looked up). Fails when it leads to a folder that cannot be read.
struct LinkTarget {
  LinkLeads leads = LinkLeads::kElsewhere;
  fs::UniqueFd fd;
};
Result<LinkTarget> open_link_target(const RepoDir& repo, std::string_view rel);

// Calls `visit` for every note below the root that is not hidden. A folder
// that cannot be opened or read ends the walk with an Io error.
Result<void> walk_notes(const RepoDir& repo, const NoteVisitor& visit);

}  // namespace quorvex::notes

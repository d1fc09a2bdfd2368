// What counts as a note, and the walk over a repository that list_all_notes
// and search_notes share. The walk never enters a folder that it is already
// inside on the current descent, so symbolic-link loops end.
#pragma once

#include <dirent.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/app_error.h"

namespace quorvex::notes {

// A name that is valid UTF-8 and begins with "." (".git", ".trash.md").
bool is_hidden_name(std::string_view name);

// A file name that makes a note: valid UTF-8, ending in ".md" in any case.
bool is_note_name(std::string_view name);

// Whether an entry of the open folder `dir_fd` is a folder, symbolic links
// followed; an entry that cannot be looked up counts as a file.
bool entry_is_dir(int dir_fd, const dirent& entry);

// A note found by the walk; the views are valid only during the visit.
struct FoundNote {
  int dir_fd;                 // the open folder that holds the note
  std::string_view rel_path;  // below the root, parts joined by "/", bytes as found
  std::string_view name;
};

using NoteVisitor = std::function<void(const FoundNote&)>;

// Calls `visit` for every note below `root` that is not hidden, folders
// walked depth first in the order the system lists them. A folder that cannot
// be opened or read ends the walk with an Io error.
Result<void> walk_notes(const std::string& root, const NoteVisitor& visit);

}  // namespace quorvex::notes

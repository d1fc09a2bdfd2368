// The walk of walk_notes on several threads, for search_notes. Folders are
// shared out as they are listed: a real folder is opened beneath the open
// folder that listed it without following a link, a link's folder is found
// beneath the repository as walk_notes finds it, and each task carries the
// folders above it on its descent, so every folder is walked under the same
// paths, within the same bounds, as the one-thread walk walks it.
#pragma once

#include <span>

#include "commands/notes/note_walk.h"
#include "commands/notes/repo_dir.h"
#include "foundation/app_error.h"

namespace quorvex::notes {

// Calls visitors[k] on worker k for every note walk_notes visits, in no set
// order; worker 0 is the caller's thread. Fails with the error the
// one-thread walk would meet first, whichever thread meets it.
Result<void> walk_notes_shared(const RepoDir& repo, std::span<const NoteVisitor> visitors);

}  // namespace quorvex::notes

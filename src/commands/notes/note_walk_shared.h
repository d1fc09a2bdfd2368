// The walk of walk_notes on several threads, for search_notes. The real
// folders are shared out as they are listed: each is opened beneath the open
// folder that listed it without following a link, and walked once (by its
// device and inode), as the one-thread walk does. Links are resolved on the
// caller's thread after every real folder, in the order the one-thread walk
// meets them, so the same notes are reached under the same paths.
#pragma once

#include <span>

#include "commands/notes/note_walk.h"
#include "commands/notes/repo_dir.h"
#include "foundation/app_error.h"

namespace quorvex::notes {

enum class SharedWalkEnd {
  kDone,
  // A folder was met twice among the real folders (a bind mount): walk_notes
  // reports it under the path it meets first, which racing threads cannot
  // tell. The caller drops what it was given and calls walk_notes instead.
  kWalkAgain,
};

// Calls visitors[k] on worker k for every note walk_notes visits, in no set
// order; worker 0 is the caller's thread, which also visits every note
// reached through a link (such notes carry no folder: `dir_fd` is -1).
// Fails with the error the one-thread walk would meet first.
Result<SharedWalkEnd> walk_notes_shared(const RepoDir& repo, std::span<const NoteVisitor> visitors);

}  // namespace quorvex::notes

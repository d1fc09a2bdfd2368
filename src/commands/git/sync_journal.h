// The journal a sync keeps in its lock file, so that the next sync can put
// right what a killed or failed one left.
//
// Format: a run of records, each "key\0value\0", appended with one write per
// record (a run of folder records in one write); the file is emptied when
// the sync ends. A record cut short at the end is ignored, so what is read
// is always a whole prefix of what was written. Keys: started, base <hex>,
// branch <name>, stash-planned <hex|none>, stash <hex>, target <hex>,
// fast-forwarded, restored, folder <path> (repeated).
//
// Durability: meant to survive a kill of the process, not a power loss. The
// records go to the page cache without fsync; after a kill every record
// whose write returned is read back, after a power loss the newest records
// or the whole file may be gone. The file's modification time is the time of
// its last record.
//
// Every write's failure is returned; the caller decides what it costs.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace quorvex::git {

// What a sync wrote in its journal, in the order it wrote it.
struct SyncJournal {
  std::optional<git_oid> base;          // HEAD when the sync began
  std::string branch;                   // the branch HEAD was on
  bool stash_planned = false;           // the auto-stash was about to be made
  std::optional<git_oid> stash_before;  // refs/stash before it (none when empty)
  std::optional<git_oid> stash;         // the entry it made
  std::optional<git_oid> target;        // the commit the branch was moving to
  bool fast_forwarded = false;          // the checkout of the target ended
  bool restored = false;                // the entry was restored and dropped
  std::vector<std::string> folders;     // every folder before the sync
  long long written_ns = 0;             // when the journal was last written
};

// What a finisher of a killed sync's step did.
enum class Finished {
  Nothing,      // the step had ended, or never begun
  Done,         // it finished the step
  LeftToOwner,  // another program may own what is left, which stays
};

// One record in the journal's format; several may be appended at once.
std::string journal_record(std::string_view key, std::string_view value);
std::string journal_record(std::string_view key, const git_oid& id);

// The journal in the file `fd`, none when the file is empty. A record cut
// short is left out; a file that cannot be read is the library's io error.
Result<std::optional<SyncJournal>> read_journal(int fd);
// Appends `records` at the end of the file in one write.
Result<void> append_journal(int fd, std::string_view records);
// Empties the file: nothing for the next sync to put right.
Result<void> empty_journal(int fd);
// Dates the journal now, as if its last record had just been written.
Result<void> date_journal(int fd);

// Writes a journal failure the sync goes on past to the process's error
// output, so that a lost record is never silent.
void report_journal_failure(std::string_view step, const AppError& error);

}  // namespace quorvex::git

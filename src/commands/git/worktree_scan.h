// The working tree against a plain index, folder by folder on a few threads
// of its own: which tracked files changed or went missing, which names in
// tracked folders the index does not hold, and which files stat data leaves
// uncertain (hashed here, raw, when no attribute file is in sight). It
// judges a file by the same stat rules as libgit2's status, for a repository
// with core.filemode on and core.ignorecase off (a change of ctime alone is
// marked, for the caller to judge by core.trustctime); the caller checks
// those against the configuration and decides whether the raw hashes stand.
// A working copy without an index file is one whose index is empty. Anything the rules do not cover (a link
// or a folder where the index has a file, a folder it cannot open, a nested `.git`, a new attributes file)
// sets `fallback`, and the caller asks libgit2 instead.
//
// The scan starts before the caller has opened the repository, so that
// opening it and reading its configuration cost no extra time.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/git/index_file.h"
#include "support/fs/unique_fd.h"

namespace quorvex::git {

struct UncertainFile {
  size_t entry;
  IndexStat seen;
  enum class Raw : uint8_t { NotHashed, Same, Different } raw = Raw::NotHashed;
  // Only the change time differs: unchanged where core.trustctime is off.
  // Left unhashed, since then nobody needs its content.
  bool ctime_only = false;
};

// A name in a tracked folder that the index lacks, with the type its folder
// listing gave (DT_UNKNOWN when the file system does not say).
struct UntrackedName {
  std::string path;
  unsigned char type = 0;
};

struct ScanResult {
  bool fallback = false;
  uint64_t changed = 0;                  // tracked files certainly edited or missing
  std::vector<UntrackedName> untracked;  // names in tracked folders that the index lacks
  std::vector<UncertainFile> uncertain;  // stat data changed, content maybe not
};

// Files found unchanged though their stat data differ from what one index
// file records, by the stat data they had then: what `git status` would
// write back into the index, kept in memory instead, so that the next scan
// of the same index need not hash them again. Only files older than the
// moment they were looked at are kept, so an edit in that clock tick is
// never taken for unchanged.
struct SettledFiles {
  IndexIdentity index;
  std::vector<std::pair<uint32_t, IndexStat>> entries;  // sorted by entry
  bool holds(size_t entry, const IndexStat& now) const;
};

class WorktreeScan {
 public:
  // Starts on `workdir` (ending in "/") when `workdir`.git is a folder.
  // `settled` is used when it was made for the index the scan reads.
  static std::unique_ptr<WorktreeScan> start(const std::string& workdir,
                                             std::shared_ptr<const SettledFiles> settled = nullptr);
  ~WorktreeScan();

  // Waits for the scan. The index stays readable while this object lives.
  ScanResult& wait();
  const IndexFile* index() const { return index_ ? &*index_ : nullptr; }
  const std::string& workdir() const { return workdir_; }
  const std::string& git_dir() const { return git_dir_; }
  // The file systems' clock (the coarse wall clock) before the first stat call.
  const struct timespec& started() const { return started_; }
  // Whether an attributes file was found in a place libgit2 reads
  // (besides core.attributesFile, which only the configuration names).
  bool saw_attributes() const { return saw_attributes_; }
  bool checksum_matches() const { return checksum_ok_; }

 private:
  WorktreeScan() = default;
  void run();

  std::string workdir_;
  std::string git_dir_;
  struct timespec started_ {};
  std::optional<IndexFile> index_;
  std::shared_ptr<const SettledFiles> settled_;
  bool saw_attributes_ = false;
  bool checksum_ok_ = false;
  ScanResult result_;
  std::thread thread_;
};

// Attribute files libgit2 reads whatever the configuration says, besides
// those in the tree: the user's, the system's, and `git_dir`info/attributes
// (`git_dir` ends in "/").
bool attribute_files_outside_tree(const std::string& git_dir);

// A folder below `root_fd` opened without following any symbolic link on
// the way (an empty owner with errno set when it cannot be opened).
fs::UniqueFd open_folder_beneath(int root_fd, const std::string& path);

// libgit2's test for an entry whose file may have changed in the same clock
// tick as the index was written: the file is not older than the index.
bool racily_clean(const IndexTime& file_mtime, const struct stat& index_stamp);

}  // namespace quorvex::git

// A read-only view of a working copy's index file (.git/index), mapped from
// disk, for the status count, which needs only each entry's path, mode,
// object id and stat data. An index of version 2 or 3 in which every entry
// is a regular file at stage 0 without special flags, and every extension
// is one a reader may skip, is `plain()`; anything else (version 4, a split
// or sparse index, conflicts, skip-worktree or intent-to-add entries,
// symbolic links, submodules, assume-unchanged) is left to libgit2.
//
// Owns its mapping; entries are decoded from it on demand. Read-only once
// loaded, so threads may share it.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::git {

using ObjectId = std::array<unsigned char, 20>;

// Seconds and nanoseconds as the index stores them (32 bits each).
struct IndexTime {
  uint32_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator==(const IndexTime&) const = default;
};

// The stat data an index entry records, in the index's own widths.
struct IndexStat {
  IndexTime ctime;
  IndexTime mtime;
  uint32_t dev = 0;
  uint32_t ino = 0;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t size = 0;
  bool operator==(const IndexStat&) const = default;
};

// Which index file was read: its stat data and its checksum.
struct IndexIdentity {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_seconds = 0, mtime_nanoseconds = 0;
  std::array<unsigned char, 20> checksum{};
  bool operator==(const IndexIdentity&) const = default;
};

// What the index would record for a file as `st` finds it; the mode is the
// canonical one (100644 or 100755 for a regular file).
IndexStat index_stat_of(const struct stat& st);

class IndexFile {
 public:
  IndexFile() = default;
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;
  IndexFile(IndexFile&& other) noexcept;
  IndexFile& operator=(IndexFile&& other) noexcept;
  ~IndexFile();

  // Maps and parses `git_dir`/index (`git_dir` ends with "/"). Nothing when
  // it is missing, unreadable or malformed: libgit2 then says what is wrong.
  static std::optional<IndexFile> load(const std::string& git_dir);
  // The index of a working copy that has no index file yet: plain, empty.
  static IndexFile empty();

  bool plain() const { return plain_; }
  size_t size() const { return entries_.size(); }
  std::string_view path(size_t i) const;
  IndexStat stat(size_t i) const;
  const unsigned char* id(size_t i) const;
  // The tree the whole index amounts to, when its cached tree is valid.
  const std::optional<ObjectId>& cached_root_tree() const { return cached_root_; }
  // The index file's own stat data when it was read: an entry whose file
  // is not older than the index may have changed unseen.
  const struct stat& stamp() const { return stamp_; }
  bool checksum_matches() const;
  IndexIdentity identity() const;

  // Writes the index again with the stat data of some entries replaced, as
  // `git status` refreshes it: through index.lock, and only when that lock is
  // free and the file is still the one that was read. The new file's
  // modification time is `stamp`, the time before those stat data were
  // taken. True when written.
  bool write_refreshed(const std::vector<std::pair<size_t, IndexStat>>& updates,
                       const struct timespec& stamp) const;

 private:
  struct Entry {
    uint32_t offset;       // of the entry in the file
    uint32_t path_length;  // its path follows the fixed part
    uint32_t path_offset;
  };
  bool parse();

  std::string path_;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  struct stat stamp_ {};
  bool plain_ = false;
  std::vector<Entry> entries_;
  std::optional<ObjectId> cached_root_;
};

// SHA-1 of `size` bytes.
ObjectId sha1(const unsigned char* data, size_t size);
// The object id of a blob: SHA-1 of "blob <size>\0" followed by the bytes.
ObjectId blob_id(const unsigned char* data, size_t size);

}  // namespace quorvex::git

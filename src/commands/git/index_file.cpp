/*
 * Maps .git/index read-only and decodes just enough of it for a status count. load opens, checks
 * and maps the file, then parse checks the header, walks version 2 or 3 entries recording each
 * one's offset and path, and reads the root of the TREE extension. The accessors decode paths,
 * stat data and ids straight from the mapping by those offsets, so the mapping must outlive every
 * pointer and view they return. Anything parse cannot vouch for clears plain_, and write_refreshed
 * rewrites only a plain index, patching stat fields in a copy, re-hashing it and renaming it over
 * the original through a lock file.
 */
#include "commands/git/index_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

#include "commands/git/sha1.h"
#include "support/fs/unique_fd.h"

namespace quorvex::git {
namespace {

// The header is the "DIRC" signature, a 32-bit version and a 32-bit entry count; the file ends
// with a 20-byte SHA-1 of everything before it.
constexpr size_t kHeaderSize = 12;
constexpr size_t kIdSize = 20;
// ctime, mtime (8 bytes each), dev, ino, mode, uid, gid, size (4 each).
constexpr size_t kStatSize = 40;
// Stat data, object id and the 16-bit flags word: 40 + 20 + 2 = 62 bytes before the path.
constexpr size_t kFixedEntrySize = kStatSize + kIdSize + 2;

// Bits of an entry's flags word: assume-valid on top, then the extended-flags marker, two stage
// bits, and a 12-bit path length that reads 0xfff for any path that long or longer.
constexpr uint16_t kAssumeValid = 0x8000;
constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kStageMask = 0x3000;
constexpr uint16_t kNameMask = 0x0fff;

constexpr uint32_t kModeRegular = 0100644;
constexpr uint32_t kModeExecutable = 0100755;

// Every number in the index is stored most significant byte first.
uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t be16(const unsigned char* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
void put_be32(unsigned char* p, uint32_t v) {
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}

// Feeds each (pointer, size) part to one digest in order, so a header and a body hash as if they
// were contiguous.
ObjectId sha1_of(std::initializer_list<std::pair<const void*, size_t>> parts) {
  Sha1 digest;
  for (const auto& [data, size] : parts) digest.update(data, size);
  return digest.finish();
}

IndexStat read_stat(const unsigned char* p) {
  IndexStat s;
  s.ctime = {be32(p), be32(p + 4)};
  s.mtime = {be32(p + 8), be32(p + 12)};
  s.dev = be32(p + 16);
  s.ino = be32(p + 20);
  s.mode = be32(p + 24);
  s.uid = be32(p + 28);
  s.gid = be32(p + 32);
  s.size = be32(p + 36);
  return s;
}

// Parses a decimal number, possibly negative, up to `end`; advances `p`.
std::optional<long> parse_number(const unsigned char*& p, const unsigned char* end) {
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  // At least one digit must follow the optional sign; a lone "-" or an empty span gives nothing.
  if (p == end || *p < '0' || *p > '9') return std::nullopt;
  long value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

}  // namespace

// Each field is cut to the index's 32 bits; the executable bit is taken from the owner's x bit
// only, and file types other than regular, link and folder keep mode 0.
IndexStat index_stat_of(const struct stat& st) {
  IndexStat s;
  s.ctime = {uint32_t(st.st_ctim.tv_sec), uint32_t(st.st_ctim.tv_nsec)};
  s.mtime = {uint32_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
  s.dev = uint32_t(st.st_dev);
  s.ino = uint32_t(st.st_ino);
  if (S_ISREG(st.st_mode)) {
    s.mode = (st.st_mode & S_IXUSR) ? kModeExecutable : kModeRegular;
  } else if (S_ISLNK(st.st_mode)) {
    s.mode = 0120000;
  } else if (S_ISDIR(st.st_mode)) {
    s.mode = 040000;
  }
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.size = uint32_t(st.st_size);
  return s;
}

ObjectId sha1(const unsigned char* data, size_t size) {
  return sha1_of({{data, size}});
}

ObjectId blob_id(const unsigned char* data, size_t size) {
  const std::string header = "blob " + std::to_string(size);
  // The header's terminating NUL is hashed too (size + 1): for 5 bytes the digest covers "blob 5",
  // a zero byte, then the data.
  return sha1_of({{header.c_str(), header.size() + 1}, {data, size}});
}

// Members start as defaults, so the move assignment finds no mapping of its own to release.
IndexFile::IndexFile(IndexFile&& other) noexcept {
  *this = std::move(other);
}

IndexFile& IndexFile::operator=(IndexFile&& other) noexcept {
  if (this != &other) {
    // Releases this object's own mapping before taking over the other's; the moved-from object is
    // left with none, so its destructor unmaps nothing.
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    path_ = std::move(other.path_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    stamp_ = other.stamp_;
    plain_ = other.plain_;
    entries_ = std::move(other.entries_);
    cached_root_ = std::move(other.cached_root_);
  }
  return *this;
}

IndexFile::~IndexFile() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

std::optional<IndexFile> IndexFile::load(const std::string& git_dir) {
  IndexFile index;
  // The name is appended directly, so git_dir must already end in '/'.
  index.path_ = git_dir + "index";
  void* mapped = MAP_FAILED;
  {
    fs::UniqueFd fd(::open(index.path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // Anything shorter than header plus checksum (12 + 20 = 32 bytes) cannot be an index.
    if (::fstat(fd.get(), &index.stamp_) != 0 || !S_ISREG(index.stamp_.st_mode) ||
        size_t(index.stamp_.st_size) < kHeaderSize + kIdSize) {
      return std::nullopt;
    }
    index.size_ = size_t(index.stamp_.st_size);
    // A private read-only mapping, with MAP_POPULATE asking for the pages to be read in up front.
    mapped = ::mmap(nullptr, index.size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  }
  if (mapped == MAP_FAILED) return std::nullopt;
  index.data_ = static_cast<const unsigned char*>(mapped);
  if (!index.parse()) return std::nullopt;
  return index;
}

// With no mapping, checksum_matches is true and write_refreshed declines.
IndexFile IndexFile::empty() {
  IndexFile index;
  index.plain_ = true;
  return index;
}

bool IndexFile::parse() {
  const unsigned char* p = data_;
  // end stops before the trailing checksum so no entry or extension is read from it.
  const unsigned char* end = data_ + size_ - kIdSize;
  if (std::memcmp(p, "DIRC", 4) != 0) return false;
  const uint32_t version = be32(p + 4);
  const uint32_t count = be32(p + 8);
  if (version < 2 || version > 4) return false;
  // Version 4 compresses paths against the entry before; left to libgit2.
  plain_ = version != 4;
  // Version 4 succeeds with no entries decoded; callers see only plain() as false.
  if (!plain_) return true;

  // Entry offsets are kept in 32 bits, and each entry needs at least 62 bytes, so a count above
  // size / 62 cannot fit and is refused before reserving.
  if (size_ > UINT32_MAX || count > size_ / kFixedEntrySize) return false;
  entries_.reserve(count);
  size_t offset = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (offset + kFixedEntrySize > size_t(end - data_)) return false;
    const unsigned char* e = data_ + offset;
    const uint16_t flags = be16(e + kStatSize + kIdSize);
    size_t header = kFixedEntrySize;
    if (flags & kExtended) {
      // Extended flags exist only from version 3; any non-zero extended bit hands the index to
      // libgit2.
      if (version < 3 || offset + header + 2 > size_t(end - data_)) return false;
      if (be16(e + header) != 0) plain_ = false;  // skip-worktree, intent-to-add
      header += 2;
    }
    const char* name = reinterpret_cast<const char*>(e + header);
    // room is the space from the path's start to the checksum; the path's NUL must lie inside it.
    const size_t room = size_t(end - data_) - offset - header;
    size_t length = flags & kNameMask;
    if (length == kNameMask) length = ::strnlen(name, room);
    if (length >= room || name[length] != '\0') return false;

    const uint32_t mode = be32(e + 24);
    // A stage or assume-valid bit, or a mode other than 100644 or 100755, hands the index to
    // libgit2, though parsing goes on to check the file's shape.
    if ((flags & (kAssumeValid | kStageMask)) != 0 || (mode != kModeRegular && mode != kModeExecutable))
      plain_ = false;
    entries_.push_back({uint32_t(offset), uint32_t(length), uint32_t(offset + header)});
    // Entries are NUL-padded to a multiple of 8: a 62-byte header and a 5-byte path give (62 + 5 +
    // 8) & ~7 = 72, so 5 padding bytes.
    offset += (header + length + 8) & ~size_t(7);
  }

  // Extensions: an upper-case first letter marks one a reader may skip.
  while (offset + 8 <= size_t(end - data_)) {
    const unsigned char* ext = data_ + offset;
    const uint32_t length = be32(ext + 4);
    // Each extension is a 4-byte signature and a 4-byte length; one that would run into the
    // checksum fails the parse.
    if (length > size_t(end - data_) - offset - 8) return false;
    if (ext[0] < 'A' || ext[0] > 'Z') plain_ = false;  // split or sparse index
    if (std::memcmp(ext, "TREE", 4) == 0) {
      // The root comes first: an empty path, its entry count, its number of
      // subtrees and, when valid, its tree id.
      const unsigned char* q = ext + 8;
      const unsigned char* q_end = q + length;
      if (q < q_end && *q == '\0') {
        ++q;
        auto covered = parse_number(q, q_end);
        if (covered && q < q_end && *q == ' ') {
          ++q;
          auto subtrees = parse_number(q, q_end);
          // The id is taken only when the root covers every entry and at least 20 bytes follow the
          // newline; a negative count never equals the entry count, so then cached_root_ stays
          // empty.
          if (subtrees && q < q_end && *q == '\n' && *covered == long(count) &&
              q_end - q >= 1 + long(kIdSize)) {
            ObjectId root;
            std::memcpy(root.data(), q + 1, kIdSize);
            cached_root_ = root;
          }
        }
      }
    }
    offset += 8 + length;
  }
  // Extensions must end exactly at the checksum; leftover bytes too short for an extension header
  // fail the parse.
  return offset == size_t(end - data_);
}

// i must be below size(); the view points into the mapping.
std::string_view IndexFile::path(size_t i) const {
  return {reinterpret_cast<const char*>(data_ + entries_[i].path_offset), entries_[i].path_length};
}

IndexStat IndexFile::stat(size_t i) const {
  return read_stat(data_ + entries_[i].offset);
}

const unsigned char* IndexFile::id(size_t i) const {
  // The object id follows the 40 stat bytes; the pointer is valid as long as this object keeps its
  // mapping.
  return data_ + entries_[i].offset + kStatSize;
}

bool IndexFile::checksum_matches() const {
  if (data_ == nullptr) return true;  // no file, nothing to check
  // Hashes everything but the last 20 bytes and compares the result with those bytes.
  const ObjectId sum = sha1_of({{data_, size_ - kIdSize}});
  return std::memcmp(sum.data(), data_ + size_ - kIdSize, kIdSize) == 0;
}

IndexIdentity IndexFile::identity() const {
  IndexIdentity identity{uint64_t(stamp_.st_dev), uint64_t(stamp_.st_ino), size_,
                         stamp_.st_mtim.tv_sec,   stamp_.st_mtim.tv_nsec,  {}};
  if (data_ != nullptr) std::memcpy(identity.checksum.data(), data_ + size_ - kIdSize, kIdSize);
  return identity;
}

bool IndexFile::write_refreshed(const std::vector<std::pair<size_t, IndexStat>>& updates,
                                const struct timespec& stamp) const {
  // Only a plain, mapped index with something to change is rewritten.
  if (!plain_ || updates.empty() || data_ == nullptr) return false;
  const std::string lock = path_ + ".lock";
  // O_EXCL fails when index.lock already exists; creating it is how the lock is taken.
  fs::UniqueFd fd(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return false;  // someone else is writing the index
  // Closes and removes the lock so a failed attempt leaves the original index as it was.
  auto give_up = [&] {
    fd.reset();
    ::unlink(lock.c_str());
    return false;
  };
  struct stat now;
  // Device, inode, size and modification time must all still match what load recorded.
  if (::stat(path_.c_str(), &now) != 0 || now.st_ino != stamp_.st_ino || now.st_dev != stamp_.st_dev ||
      now.st_size != stamp_.st_size || now.st_mtim.tv_sec != stamp_.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != stamp_.st_mtim.tv_nsec) {
    return give_up();  // changed since it was read
  }
  std::vector<unsigned char> copy(data_, data_ + size_);
  for (const auto& [at, s] : updates) {
    // Mode, at offset 24, is left as it was; at() throws for an entry index past the end.
    unsigned char* e = copy.data() + entries_.at(at).offset;
    put_be32(e, s.ctime.seconds);
    put_be32(e + 4, s.ctime.nanoseconds);
    put_be32(e + 8, s.mtime.seconds);
    put_be32(e + 12, s.mtime.nanoseconds);
    put_be32(e + 16, s.dev);
    put_be32(e + 20, s.ino);
    put_be32(e + 28, s.uid);
    put_be32(e + 32, s.gid);
    put_be32(e + 36, s.size);
  }
  // The checksum is recomputed over the patched bytes so the new file verifies.
  const ObjectId sum = sha1_of({{copy.data(), size_ - kIdSize}});
  std::memcpy(copy.data() + size_ - kIdSize, sum.data(), kIdSize);
  size_t written = 0;
  while (written < copy.size()) {
    ssize_t n = ::write(fd.get(), copy.data() + written, copy.size() - written);
    // An interrupted write is retried; an error or a zero-byte write abandons the rewrite.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up();
    written += size_t(n);
  }
  // Readers hash every entry whose file is not older than the index, so an
  // edit made while the stat data were taken can never pass for unchanged.
  const struct timespec times[2] = {{0, UTIME_NOW}, stamp};
  if (::futimens(fd.get(), times) != 0) return give_up();
  // rename swaps the new file in at once, so a reader sees either the old index or the new one.
  if (fd.close() != 0 || ::rename(lock.c_str(), path_.c_str()) != 0) {
    ::unlink(lock.c_str());
    return false;
  }
  return true;
}

}  // namespace quorvex::git

// DirStream: the one owner of a directory stream (DIR*), made from a folder's
// descriptor, which the stream then owns and closes. Move-only, one thread.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <utility>

#include "support/fs/unique_fd.h"

namespace quorvex::fs {

class DirStream {
 public:
  DirStream() = default;
  DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirStream& operator=(DirStream&& other) noexcept {
    if (this != &other) {
      reset();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { reset(); }

  // Takes `folder` (opened for reading); 0 on success, else the errno value,
  // and the descriptor is closed either way when the stream cannot be made.
  int open(UniqueFd folder) noexcept {
    reset();
    dir_ = fdopendir(folder.get());
    if (!dir_) return errno;
    folder.release();
    return 0;
  }

  explicit operator bool() const noexcept { return dir_ != nullptr; }
  int fd() const noexcept { return dirfd(dir_); }

  // Back to the first entry, to read the folder afresh.
  void rewind() noexcept { rewinddir(dir_); }

  // The next entry other than "." and "..", or nullptr at the end or on an
  // error, `error` telling which (0 at the end). Valid until the next call.
  const dirent* next(int& error) noexcept {
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir_);
      if (!entry) {
        error = errno;
        return nullptr;
      }
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      error = 0;
      return entry;
    }
  }

 private:
  void reset() noexcept {
    if (dir_) closedir(std::exchange(dir_, nullptr));
  }
  DIR* dir_ = nullptr;
};

}  // namespace quorvex::fs

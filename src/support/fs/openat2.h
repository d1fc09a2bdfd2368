// openat2, which the C library does not wrap: `path` opened relative to `at`
// under the resolve rules given. A descriptor, or -1 with errno set (ENOSYS
// on a kernel without the call).
#pragma once

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace quorvex::fs {

// Beneath the folder, through no link of any kind.
inline constexpr uint64_t kBeneathNoLinks = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

inline int openat2(int at, const char* path, uint64_t flags, uint64_t resolve, uint64_t mode = 0) {
  open_how how{};
  how.flags = flags;
  how.mode = mode;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, at, path, &how, sizeof how));
}

}  // namespace quorvex::fs

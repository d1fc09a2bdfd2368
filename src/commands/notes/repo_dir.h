// RepoDir: the repository folder, opened once by a notes command. Every note
// path of the command is resolved beneath its handle (beneath.h), so the
// folder is named once, by the page's text, and never again. It also knows
// the repository's git directories, which are never notes. Owned by the
// command that opened it, on that command's thread; closed when it returns.
//
// Any other folder that git would take for a git directory (a nested copy's,
// wherever its ".git" file points, or a bare repository) is told by its
// shape, on the folder itself, by whatever opens it: GitShape below.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "support/fs/unique_fd.h"

namespace quorvex::notes {

// A folder's identity on the machine, whatever it is called.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};
inline DirId dir_id(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

// Git's own test of a git directory, on a folder's entry names: a HEAD that
// is not a folder, with objects and refs beside it, or with a commondir
// naming where they are. Any kind of entry counts for the last three (git
// follows links there).
class GitShape {
 public:
  void add(std::string_view name, bool is_folder);
  bool is_git_dir() const { return head_ && (commondir_ || (objects_ && refs_)); }

 private:
  bool head_ = false, objects_ = false, refs_ = false, commondir_ = false;
};

// The same test on the open folder `fd`. With `adding`, as if an entry of
// that name were there too: a folder that one more entry would make a git
// directory is refused before the entry is made. One look-up when there is
// no HEAD, the common case.
bool looks_like_git_dir(int fd, std::string_view adding = {});

class RepoDir {
 public:
  // Opens `root`, the repository folder as the page names it. Io when it
  // cannot be opened; the git refusal when it is itself a git directory or
  // lies inside one.
  static Result<RepoDir> open(const std::string& root);

  int fd() const { return fd_.get(); }
  DirId id() const { return id_; }
  // The root as the page sent it, and its canonical form when it was opened.
  const std::string& root() const { return root_; }
  const std::string& canonical() const { return canonical_; }

  // Whether `id` is one of the repository's git directories: its ".git"
  // folder, or the folder a ".git" file points to, with its common folder.
  bool is_git_dir(DirId id) const;
  // Whether a git directory lies below the root under a name other than
  // ".git", so that only the identity of each folder can tell it.
  bool has_unnamed_git_dir() const { return unnamed_git_dir_; }

  // Whether the one-call kernel road may be taken (beneath.h): the kernel
  // has openat2, and every git directory below the root is named ".git".
  bool kernel_road() const { return kernel_road_ && !unnamed_git_dir_; }
  void kernel_lacks_openat2() const { kernel_road_ = false; }

 private:
  RepoDir() = default;
  void find_git_dirs();
  void add_git_dir(int at, const std::string& path, std::string* resolved);

  fs::UniqueFd fd_;
  DirId id_;
  std::string root_;
  std::string canonical_;
  std::vector<DirId> git_dirs_;
  bool unnamed_git_dir_ = false;
  mutable bool kernel_road_ = true;
};

}  // namespace quorvex::notes

#include "commands/git/clone_checkout.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/git/git_handles.h"
#include "commands/git/worktree_scan.h"
#include "support/fs/dir_stream.h"
#include "support/fs/openat2.h"
#include "support/fs/unique_fd.h"

namespace quorvex::git {

namespace {

using OdbPtr = GitPtr<git_odb, git_odb_free>;
using OdbObjectPtr = GitPtr<git_odb_object, git_odb_object_free>;

struct PlannedFile {
  std::string path;
  git_oid id;
  bool executable = false;
  struct stat written {};
};

struct Plan {
  std::vector<std::string> folders;  // parents before their children
  std::vector<PlannedFile> files;
};

// A name that every path rule of libgit2's checkout accepts on every
// platform setting: no separator (a tree entry holding "/" could reach
// into .git, so it is libgit2's to refuse) or character Windows refuses, no trailing
// dot or space, no short-name tilde, and nothing that folds to ".git" once
// characters a Mac file system ignores are dropped. Other names are not
// necessarily wrong; libgit2 judges them.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return false;
  std::string folded;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || std::string_view("/\\:*?\"<>|~").find(char(c)) != std::string_view::npos) {
      return false;
    }
    if (c < 0x80) folded += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return folded != ".git";
}

struct PlanWalk {
  Plan plan;
  bool plain = true;
};

int plan_entry(const char* root, const git_tree_entry* entry, void* payload) {
  auto& walk = *static_cast<PlanWalk*>(payload);
  const std::string_view name = git_tree_entry_name(entry);
  if (!plain_name(name) || name == ".gitattributes") {
    walk.plain = false;
    return -1;
  }
  std::string path = std::string(root) + std::string(name);
  switch (git_tree_entry_filemode(entry)) {
    case GIT_FILEMODE_TREE: walk.plan.folders.push_back(std::move(path)); return 0;
    case GIT_FILEMODE_BLOB:
    case GIT_FILEMODE_BLOB_EXECUTABLE:
      walk.plan.files.push_back(PlannedFile{std::move(path), *git_tree_entry_id(entry),
                                            git_tree_entry_filemode(entry) == GIT_FILEMODE_BLOB_EXECUTABLE});
      return 0;
    default:  // links and submodules: libgit2's checkout handles them
      walk.plain = false;
      return -1;
  }
}

std::optional<Plan> plan_checkout(git_tree* tree) {
  PlanWalk walk;
  if (git_tree_walk(tree, GIT_TREEWALK_PRE, &plan_entry, &walk) != 0 || !walk.plain) {
    git_error_clear();
    return std::nullopt;
  }
  return std::move(walk.plan);
}

// No line-ending conversion, no attributes and exact letter case: blobs go
// to the working tree byte for byte.
bool unfiltered_configuration(git_repository* repo) {
  if (attribute_files_outside_tree(git_repository_path(repo))) return false;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) {
    git_error_clear();
    return false;
  }
  ConfigPtr config(raw);
  bool plain = true;
  if (OwnedBuf value; git_config_get_string_buf(&value.buf, config.get(), "core.autocrlf") == 0)
    plain = std::string_view(value.buf.ptr) == "false";
  for (const char* key : {"core.eol", "core.attributesFile"}) {
    if (OwnedBuf value; plain && git_config_get_string_buf(&value.buf, config.get(), key) == 0) plain = false;
  }
  int ignorecase = 0;
  if (plain && git_config_get_bool(&ignorecase, config.get(), "core.ignorecase") == 0 && ignorecase)
    plain = false;
  git_error_clear();
  return plain;
}

int open_beneath(int root_fd, const std::string& path, int flags, mode_t mode) {
  return fs::openat2(root_fd, path.c_str(), uint64_t(flags) | O_CLOEXEC | O_NOFOLLOW, fs::kBeneathNoLinks,
                     mode);
}

bool make_folders(int root_fd, const std::vector<std::string>& folders) {
  for (const std::string& path : folders) {
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    fs::UniqueFd parent_fd = open_folder_beneath(root_fd, parent);
    if (parent_fd.get() < 0) return false;
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::mkdirat(parent_fd.get(), name.c_str(), 0777) != 0) return false;  // the umask decides, as for git
  }
  return true;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Files handed out in small runs to whichever writer asks next; the first
// failure stops them all.
class FileWriters {
 public:
  FileWriters(std::vector<PlannedFile>& files, int root_fd, std::string git_dir)
      : files_(files), root_fd_(root_fd), git_dir_(std::move(git_dir)) {}

  // Writes every file on up to `threads` threads, the caller's among them.
  bool run(git_repository* repo, unsigned threads) {
    std::vector<std::jthread> helpers;
    try {
      for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([this] { write_with_own_repository(); });
    } catch (const std::system_error&) {
      // fewer helpers; the caller's thread writes what they would have
    }
    write_files(repo);
    helpers.clear();  // joins
    return !failed_.load();
  }

 private:
  static constexpr size_t kRun = 32;

  void write_with_own_repository() {
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, git_dir_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
      git_error_clear();
      return;  // the others write its share
    }
    RepoPtr repo(raw);
    write_files(repo.get());
  }

  void write_files(git_repository* repo) {
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo) != 0) {
      git_error_clear();
      failed_ = true;
      return;
    }
    OdbPtr odb(raw);
    while (!failed_.load(std::memory_order_relaxed)) {
      const size_t first = next_.fetch_add(kRun);
      if (first >= files_.size()) return;
      for (size_t i = first; i < std::min(first + kRun, files_.size()); ++i) {
        if (!write_file(odb.get(), files_[i])) {
          failed_ = true;
          return;
        }
      }
    }
  }

  bool write_file(git_odb* odb, PlannedFile& file) {
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb, &file.id) != 0) {
      git_error_clear();
      return false;
    }
    OdbObjectPtr blob(raw);
    if (git_odb_object_type(blob.get()) != GIT_OBJECT_BLOB) return false;
    fs::UniqueFd fd(
        open_beneath(root_fd_, file.path, O_WRONLY | O_CREAT | O_EXCL, file.executable ? 0777 : 0666));
    if (fd.get() < 0) return false;
    if (!write_all(fd.get(), static_cast<const char*>(git_odb_object_data(blob.get())),
                   git_odb_object_size(blob.get())) ||
        ::fstat(fd.get(), &file.written) != 0) {
      return false;
    }
    return fd.close() == 0;
  }

  std::vector<PlannedFile>& files_;
  const int root_fd_;
  const std::string git_dir_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
};

unsigned writer_threads(size_t files) {
  cpu_set_t set;
  unsigned cores = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = unsigned(std::max(1, CPU_COUNT(&set)));
  return unsigned(std::clamp<size_t>(files / 256, 1, std::min(cores, 8u)));
}

// The index entry libgit2's checkout records for a file it has just written.
git_index_entry entry_of(const PlannedFile& file) {
  git_index_entry entry{};
  entry.path = file.path.c_str();
  entry.id = file.id;
  const struct stat& st = file.written;
  entry.ctime = {int32_t(st.st_ctim.tv_sec), uint32_t(st.st_ctim.tv_nsec)};
  entry.mtime = {int32_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
  entry.dev =
      uint32_t(st.st_rdev);  // what libgit2 records (0 for a file); neither libgit2 nor git compares it
  entry.ino = uint32_t(st.st_ino);
  entry.mode = (st.st_mode & 0100) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  entry.uid = uint32_t(st.st_uid);
  entry.gid = uint32_t(st.st_gid);
  entry.file_size = uint32_t(st.st_size);
  return entry;
}

Result<void> write_index(git_repository* repo, git_tree* tree, const std::vector<PlannedFile>& files) {
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc != 0) return fail(library_error(rc));
  IndexPtr index(raw);
  if (int rc = git_index_read_tree(index.get(), tree); rc != 0) return fail(library_error(rc));
  for (const PlannedFile& file : files) {
    const git_index_entry entry = entry_of(file);
    if (int rc = git_index_add(index.get(), &entry); rc != 0) return fail(library_error(rc));
  }
  if (int rc = git_index_write(index.get()); rc != 0) return fail(library_error(rc));
  return {};
}

// Removes what folder `fd` holds, never following a link; the top-level
// `.git` stays when `keep_git`.
bool remove_contents(int fd, bool keep_git) {
  fs::DirStream stream;
  if (stream.open(fs::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0))) != 0) return false;
  stream.rewind();  // the duplicate shares its position with `fd`
  bool ok = true;
  std::vector<std::string> folders;
  int error = 0;
  while (const dirent* entry = stream.next(error)) {
    const std::string_view name = entry->d_name;
    if (keep_git && name == ".git") continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
    if (errno == EISDIR || errno == EPERM) {
      folders.emplace_back(name);
    } else if (errno != ENOENT) {
      ok = false;
    }
  }
  ok = ok && error == 0;
  for (const std::string& name : folders) {
    fs::UniqueFd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const bool emptied = child.get() >= 0 && remove_contents(child.get(), false);
    ok = emptied && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
  }
  return ok;
}

Result<void> libgit2_checkout(git_repository* repo) {
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  if (int rc = git_checkout_head(repo, &options); rc != 0) return fail(library_error(rc));
  return {};
}

}  // namespace

Result<void> check_out_fresh_clone(git_repository* repo) {
  if (git_repository_head_unborn(repo) == 1) return {};
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return {};
  git_object* raw_tree = nullptr;
  git_reference* raw_head = nullptr;
  if (int rc = git_repository_head(&raw_head, repo); rc != 0) return fail(library_error(rc));
  ReferencePtr head(raw_head);
  if (int rc = git_reference_peel(&raw_tree, head.get(), GIT_OBJECT_TREE); rc != 0)
    return fail(library_error(rc));
  TreePtr tree(reinterpret_cast<git_tree*>(raw_tree));

  std::optional<Plan> plan = unfiltered_configuration(repo) ? plan_checkout(tree.get()) : std::nullopt;
  if (!plan) return libgit2_checkout(repo);
  fs::UniqueFd root(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return libgit2_checkout(repo);
  FileWriters writers(plan->files, root.get(), git_repository_path(repo));
  if (!make_folders(root.get(), plan->folders) || !writers.run(repo, writer_threads(plan->files.size()))) {
    // libgit2 starts again on the emptied working folder and gives its own
    // error if it fails too; what could not be removed, it finds in its way
    remove_contents(root.get(), true);
    return libgit2_checkout(repo);
  }
  return write_index(repo, tree.get(), plan->files);
}

void remove_failed_clone(const std::string& dest, bool keep_folder) {
  fs::UniqueFd folder(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return;
  remove_contents(folder.get(), false);
  folder.reset();
  if (!keep_folder) ::rmdir(dest.c_str());
}

}  // namespace quorvex::git

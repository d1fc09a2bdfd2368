#include "commands/git/worktree_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/fs/dir_stream.h"
#include "support/fs/openat2.h"

namespace quorvex::git {
namespace {

// One folder the index knows, with what the index holds directly in it. A
// child is named by a run of an entry's path, so that a large index costs
// twelve bytes an entry here.
struct TrackedFolder {
  std::string path;  // "" for the root, else "a/b"
  struct Child {
    uint32_t entry;  // a file's index entry, or the first one below a folder
    uint32_t name_start;
    uint32_t name_size;
  };
  std::vector<Child> children;  // sorted by name
};

std::string_view child_name(const IndexFile& index, const TrackedFolder::Child& child) {
  return index.path(child.entry).substr(child.name_start, child.name_size);
}

// A folder's name is followed by more of the path.
bool is_folder(const IndexFile& index, const TrackedFolder::Child& child) {
  return index.path(child.entry).size() > child.name_start + child.name_size;
}

// The index is sorted by path, so everything below a folder is one run of
// entries: a stack of the folders on the current path builds the tree.
std::vector<TrackedFolder> tracked_folders(const IndexFile& index) {
  std::vector<TrackedFolder> folders(1);
  std::vector<size_t> stack = {0};  // stack[k]: the folder at depth k
  for (size_t i = 0; i < index.size(); ++i) {
    const std::string_view path = index.path(i);
    size_t depth = 0, start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1) {
      ++depth;
      if (depth < stack.size() && folders[stack[depth]].path == path.substr(0, slash)) continue;
      stack.resize(depth);
      folders[stack.back()].children.push_back({uint32_t(i), uint32_t(start), uint32_t(slash - start)});
      folders.push_back({std::string(path.substr(0, slash)), {}});
      stack.push_back(folders.size() - 1);
    }
    stack.resize(depth + 1);
    folders[stack.back()].children.push_back({uint32_t(i), uint32_t(start), uint32_t(path.size() - start)});
  }
  // Index order is name order but where a folder's name begins another
  // child's ("a" and "a.md": "a.md" < "a/x").
  auto by_name = [&index](const auto& a, const auto& b) {
    return child_name(index, a) < child_name(index, b);
  };
  for (auto& folder : folders) {
    if (!std::is_sorted(folder.children.begin(), folder.children.end(), by_name))
      std::sort(folder.children.begin(), folder.children.end(), by_name);
  }
  return folders;
}

size_t usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return size_t(std::max(1, CPU_COUNT(&set)));
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool attributes_in_sight(const IndexFile& index, const std::string& git_dir) {
  if (attribute_files_outside_tree(git_dir)) return true;
  for (size_t i = 0; i < index.size(); ++i) {
    const std::string_view path = index.path(i);
    if (path == ".gitattributes" || path.ends_with("/.gitattributes")) return true;
  }
  return false;
}

// Starts `body` on a thread with a small stack: a worker needs little, and
// small stacks stay in the C library's cache from one scan to the next.
template <class Body>
bool start_thread(pthread_t& thread, Body body) {
  struct Start {
    Body body;
    static void* run(void* self) {
      std::unique_ptr<Start> start(static_cast<Start*>(self));
      start->body();
      return nullptr;
    }
  };
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 256 * 1024);
  auto* start = new Start{std::move(body)};
  const bool started = ::pthread_create(&thread, &attributes, &Start::run, start) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!started) delete start;
  return started;
}

// A worker's buffers, reserved before it starts, so that it seldom allocates.
struct Worker {
  ScanResult out;
  std::string names;                                      // the names of one folder, NUL-separated
  std::vector<std::pair<uint32_t, unsigned char>> order;  // offset into `names`, entry type
  std::vector<unsigned char> content;                     // a file being hashed
  Worker() {
    names.reserve(16 * 1024);
    order.reserve(1024);
    content.reserve(64 * 1024);
  }
};

class Scanner {
 public:
  Scanner(const IndexFile& index, int root_fd, bool raw_hashing, bool& checksum_ok,
          const SettledFiles* settled)
      : index_(index),
        root_fd_(root_fd),
        raw_hashing_(raw_hashing),
        settled_(settled),
        checksum_ok_(checksum_ok),
        folders_(tracked_folders(index)) {}

  ScanResult run() {
    // One thread per 500 entries, as `git status` gives its stat calls, and
    // no more than there are folders to share or cores to run them: stat
    // calls on cached folders keep a core busy, and each thread beyond the
    // cores only adds its stack and malloc arena to the peak.
    const size_t threads =
        std::clamp<size_t>(std::min({index_.size() / 500, folders_.size(), usable_cores()}), 1, 20);
    std::vector<Worker> workers(threads);
    std::vector<pthread_t> running;
    for (size_t t = 1; t < threads; ++t) {
      pthread_t thread;
      if (start_thread(thread, [this, worker = &workers[t]] { work(*worker); })) running.push_back(thread);
    }
    checksum_ok_ = index_.checksum_matches();
    work(workers[0]);
    for (pthread_t thread : running) ::pthread_join(thread, nullptr);

    ScanResult result;
    for (auto& worker : workers) {
      ScanResult& part = worker.out;
      result.fallback |= part.fallback;
      result.changed += part.changed;
      std::move(part.untracked.begin(), part.untracked.end(), std::back_inserter(result.untracked));
      std::move(part.uncertain.begin(), part.uncertain.end(), std::back_inserter(result.uncertain));
    }
    return result;
  }

 private:
  void work(Worker& worker) {
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) return;
      const size_t next = next_.fetch_add(1, std::memory_order_relaxed);
      if (next >= folders_.size()) return;
      if (!scan_folder(folders_[next], worker)) {
        worker.out.fallback = true;
        stop_.store(true, std::memory_order_relaxed);
        return;
      }
    }
  }

  // False when the folder holds something only libgit2 can judge.
  bool scan_folder(const TrackedFolder& folder, Worker& worker) {
    ScanResult& out = worker.out;
    fs::UniqueFd fd = open_folder_beneath(root_fd_, folder.path);
    if (!fd) {
      if (errno != ENOENT) return false;  // a link, a file, no permission
      for (const auto& child : folder.children)
        if (!is_folder(index_, child)) ++out.changed;  // gone with its folder
      return true;
    }
    fs::DirStream dir;
    if (dir.open(std::move(fd)) != 0) return false;
    worker.names.clear();
    worker.order.clear();
    int error = 0;
    while (const dirent* entry = dir.next(error)) {
      const char* name = entry->d_name;
      worker.order.emplace_back(uint32_t(worker.names.size()), entry->d_type);
      worker.names.append(name, std::strlen(name) + 1);
    }
    if (error != 0) return false;
    const char* names = worker.names.data();
    auto name_of = [names](const auto& item) { return std::string_view(names + item.first); };
    std::sort(worker.order.begin(), worker.order.end(),
              [&](const auto& a, const auto& b) { return name_of(a) < name_of(b); });

    auto on_disk = worker.order.begin();
    auto tracked = folder.children.begin();
    while (on_disk != worker.order.end() || tracked != folder.children.end()) {
      const int order = on_disk == worker.order.end() ? 1
                        : tracked == folder.children.end()
                            ? -1
                            : name_of(*on_disk).compare(child_name(index_, *tracked));
      if (order < 0) {  // a name the index does not hold
        const std::string_view name = name_of(*on_disk);
        if (name == ".git") {
          if (!folder.path.empty()) return false;  // a working copy inside a tracked folder
        } else if (name == ".gitattributes") {
          return false;  // new attributes change what a hash must filter
        } else {
          out.untracked.push_back(
              {folder.path.empty() ? std::string(name) : folder.path + "/" + std::string(name),
               on_disk->second});
        }
        ++on_disk;
      } else if (order > 0) {  // tracked, gone from the disk
        if (!is_folder(index_, *tracked)) ++out.changed;
        ++tracked;
      } else {
        if (!compare(dir.fd(), names + on_disk->first, on_disk->second, *tracked, worker)) return false;
        ++on_disk;
        ++tracked;
      }
    }
    return true;
  }

  bool compare(int dir_fd, const char* name, unsigned char type, const TrackedFolder::Child& child,
               Worker& worker) {
    struct stat st;
    if (is_folder(index_, child)) {
      if (type == DT_DIR) return true;
      return type == DT_UNKNOWN && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(st.st_mode);
    }
    if (type != DT_REG && type != DT_UNKNOWN) return false;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    const IndexStat was = index_.stat(child.entry);
    const IndexStat now = index_stat_of(st);

    // libgit2's order of tests: a different mode or size is a change (unless
    // the entry's size was zeroed to force a look); otherwise any other
    // difference in stat data, or a file not older than the index, means
    // looking at the content.
    if (now.mode != was.mode || now.size != was.size) {
      if (!(was.size == 0 && now.size > 0)) {
        ++worker.out.changed;
        return true;
      }
    } else if (now.mtime == was.mtime && now.ino == was.ino && now.uid == was.uid && now.gid == was.gid &&
               !racily_clean(now.mtime, index_.stamp())) {
      if (now.ctime == was.ctime) return true;
      if (settled_ && settled_->holds(child.entry, now)) return true;
      worker.out.uncertain.push_back({child.entry, now, UncertainFile::Raw::NotHashed, true});
      return true;
    }
    if (settled_ && settled_->holds(child.entry, now)) return true;
    UncertainFile file{child.entry, now};
    if (raw_hashing_) {
      auto id = hash_file(dir_fd, name, st, worker.content);
      if (!id) return false;
      const bool same =
          now.mode == was.mode && std::memcmp(id->data(), index_.id(child.entry), id->size()) == 0;
      file.raw = same ? UncertainFile::Raw::Same : UncertainFile::Raw::Different;
    }
    worker.out.uncertain.push_back(file);
    return true;
  }

  static std::optional<ObjectId> hash_file(int dir_fd, const char* name, const struct stat& seen,
                                           std::vector<unsigned char>& content) {
    fs::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    content.resize(std::max<size_t>(size_t(seen.st_size) + 1, content.capacity()));
    size_t size = 0;
    bool ok = true;
    for (;;) {
      if (size == content.size()) content.resize(content.size() * 2);
      ssize_t n = ::read(fd.get(), content.data() + size, content.size() - size);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      size += size_t(n);
    }
    fd.reset();
    // The stat data found must describe the bytes hashed.
    if (!ok || size != size_t(seen.st_size)) return std::nullopt;
    return blob_id(content.data(), size);
  }

  const IndexFile& index_;
  int root_fd_;
  bool raw_hashing_;
  const SettledFiles* settled_;
  bool& checksum_ok_;
  std::vector<TrackedFolder> folders_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace

bool attribute_files_outside_tree(const std::string& git_dir) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  return (xdg && *xdg && exists(std::string(xdg) + "/git/attributes")) ||
         (home && *home && exists(std::string(home) + "/.config/git/attributes")) ||
         exists("/etc/gitattributes") || exists(git_dir + "info/attributes");
}

fs::UniqueFd open_folder_beneath(int root_fd, const std::string& path) {
  if (path.empty()) return fs::UniqueFd(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  return fs::UniqueFd(
      fs::openat2(root_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, fs::kBeneathNoLinks));
}

bool racily_clean(const IndexTime& file_mtime, const struct stat& index_stamp) {
  const auto seconds = int32_t(index_stamp.st_mtim.tv_sec);
  if (seconds != int32_t(file_mtime.seconds)) return seconds < int32_t(file_mtime.seconds);
  return uint32_t(index_stamp.st_mtim.tv_nsec) <= file_mtime.nanoseconds;
}

bool SettledFiles::holds(size_t entry, const IndexStat& now) const {
  auto found = std::lower_bound(entries.begin(), entries.end(), entry,
                                [](const auto& settled, size_t wanted) { return settled.first < wanted; });
  return found != entries.end() && found->first == entry && found->second == now;
}

std::unique_ptr<WorktreeScan> WorktreeScan::start(const std::string& workdir,
                                                  std::shared_ptr<const SettledFiles> settled) {
  struct stat info;
  if (workdir.empty() || workdir.back() != '/' || ::stat((workdir + ".git").c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return nullptr;
  }
  std::unique_ptr<WorktreeScan> scan(new WorktreeScan);
  scan->workdir_ = workdir;
  scan->git_dir_ = workdir + ".git/";
  scan->settled_ = std::move(settled);
  // The clock file systems stamp files with, read before the first stat call.
  ::clock_gettime(CLOCK_REALTIME_COARSE, &scan->started_);
  scan->thread_ = std::thread([raw = scan.get()] { raw->run(); });
  return scan;
}

WorktreeScan::~WorktreeScan() {
  if (thread_.joinable()) thread_.join();
}

ScanResult& WorktreeScan::wait() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

void WorktreeScan::run() {
  struct stat info;
  index_ = ::stat((git_dir_ + "index").c_str(), &info) != 0 && errno == ENOENT ? IndexFile::empty()
                                                                               : IndexFile::load(git_dir_);
  if (!index_ || !index_->plain()) {
    result_.fallback = true;
    return;
  }
  saw_attributes_ = attributes_in_sight(*index_, git_dir_);
  fs::UniqueFd root(::open(workdir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    result_.fallback = true;
    return;
  }
  const SettledFiles* settled = settled_ && settled_->index == index_->identity() ? settled_.get() : nullptr;
  result_ = Scanner(*index_, root.get(), !saw_attributes_, checksum_ok_, settled).run();
}

}  // namespace quorvex::git

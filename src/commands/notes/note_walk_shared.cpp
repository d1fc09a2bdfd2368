#include "commands/notes/note_walk_shared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace quorvex::notes {
namespace {

// An entry's place in the one-thread walk: its position in each folder on
// the way down from the root. Compared as sequences, the walk's order
// (a folder comes before everything inside it).
using WalkKey = std::vector<uint32_t>;

WalkKey key_below(const WalkKey& folder, uint32_t position) {
  WalkKey key(folder);
  key.push_back(position);
  return key;
}

using SharedFd = std::shared_ptr<const fs::UniqueFd>;

// The folders above a task on its descent, nearest first.
struct Above {
  DirId id;
  std::shared_ptr<const Above> up;
  size_t depth;  // of this folder; the root's is 0
};
using AbovePtr = std::shared_ptr<const Above>;

bool on_descent(const Above* folder, DirId id) {
  for (; folder; folder = folder->up.get()) {
    if (folder->id == id) return true;
  }
  return false;
}

// A folder to walk: the root (no parent), the folder entry `name` of the
// open folder `parent`, or, `via_link`, wherever the link at `rel` leads.
struct FolderTask {
  SharedFd parent;
  std::string name;
  std::string rel;
  WalkKey key;
  AbovePtr above;
  bool via_link = false;
  bool behind_link = false;  // the parent was reached through a link
};

// Notes of one open folder, read on whichever worker takes them.
struct NoteBatch {
  SharedFd folder;
  std::string prefix;  // the folder's path below the root, with a trailing "/" unless empty
  std::vector<std::string> names;
  bool via_link = false;  // each name is a link (leading to no folder)
};

using Task = std::variant<FolderTask, NoteBatch>;

struct Worker {
  const NoteVisitor* visit;
  std::string rel;  // scratch for a note's path
};

class SharedWalker {
 public:
  SharedWalker(const RepoDir& repo, std::span<const NoteVisitor> visitors) : repo_(repo) {
    for (const NoteVisitor& visit : visitors) workers_.push_back(Worker{&visit, {}});
  }

  Result<void> run() {
    push(FolderTask{nullptr, ".", "", {}, nullptr, false, false});
    {
      std::vector<std::jthread> threads;
      try {
        for (size_t k = 1; k < workers_.size(); ++k) threads.emplace_back([this, k] { work(workers_[k]); });
      } catch (const std::system_error&) {
        // No more threads to be had: those made serve.
      }
      work(workers_[0]);
    }  // joined
    if (failure_) return fail(std::move(failure_->second));
    return {};
  }

 private:
  static constexpr size_t kBatch = 16;

  void push(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ++pending_;
    }
    ready_.notify_one();
  }

  // Takes the task pushed last, so that each worker goes deep first and few
  // folders stay open.
  void work(Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !tasks_.empty() || pending_ == 0; });
      if (tasks_.empty()) return;
      Task task = std::move(tasks_.back());
      tasks_.pop_back();
      // A folder after the first failure found is of no consequence.
      const auto* folder = std::get_if<FolderTask>(&task);
      const bool skip = folder && failure_ && failure_->first < folder->key;
      lock.unlock();
      if (!skip) {
        if (folder) {
          walk_folder(*std::get_if<FolderTask>(&task), worker);
        } else {
          visit_batch(*std::get_if<NoteBatch>(&task), worker);
        }
      }
      task = NoteBatch{};  // closes what the task held before taking the lock
      lock.lock();
      if (--pending_ == 0) ready_.notify_all();
    }
  }

  void failed(WalkKey key, AppError error) {
    std::lock_guard lock(mutex_);
    if (!failure_ || key < failure_->first) failure_.emplace(std::move(key), std::move(error));
  }

  // False, and the walk failed, once the allowance for links is spent.
  bool spend(const WalkKey& key) {
    if (work_through_links_.fetch_add(1, std::memory_order_relaxed) < kMaxWorkThroughLinks) return true;
    failed(key, too_many_links_refusal());
    return false;
  }

  // The folder the task names, open for reading; empty when there is none
  // to walk (what the entry is now has then been dealt with).
  fs::UniqueFd open_folder(FolderTask& task, Worker& worker) {
    if (!task.parent) {
      fs::UniqueFd fd(openat(repo_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd) failed(std::move(task.key), AppError::io_errno(errno));
      return fd;
    }
    if (!task.via_link) {
      ChildFolder child = open_child_folder(task.parent->get(), task.name.c_str());
      if (child.git) return {};
      if (child.error != 0) failed(std::move(task.key), AppError::io_errno(child.error));
      if (child.fd || child.error != 0) return std::move(child.fd);
      // Swapped for a link or a file since it was listed: taken as what it is now.
      if (child.kind == EntryKind::kOther) {
        visit_note(task, false, worker);
        return {};
      }
    }
    if (task.behind_link && !spend(task.key)) return {};
    auto target = open_link_target(repo_, task.rel);
    if (!target) {
      failed(std::move(task.key), std::move(target).error());
      return {};
    }
    if (target->leads == LinkLeads::kElsewhere) visit_note(task, true, worker);
    task.behind_link = true;
    return std::move(target->fd);
  }

  void visit_note(const FolderTask& task, bool via_link, Worker& worker) {
    if (is_note_name(task.name))
      (*worker.visit)(FoundNote{&repo_, task.parent->get(), task.rel, task.name, via_link});
  }

  void walk_folder(FolderTask& task, Worker& worker) {
    fs::UniqueFd fd = open_folder(task, worker);
    if (!fd) return;
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return failed(std::move(task.key), AppError::io_errno(errno));
    const DirId id = dir_id(info);
    if (repo_.is_git_dir(id) || on_descent(task.above.get(), id)) return;
    const size_t depth = task.above ? task.above->depth + 1 : 0;
    if (depth > kMaxWalkDepth) return failed(std::move(task.key), too_deep_refusal(task.rel));
    if (task.behind_link && !spend(task.key)) return;
    FolderEntries listing;
    if (int error = read_folder(fd.get(), listing))
      return failed(std::move(task.key), AppError::io_errno(error));
    if (listing.shape.is_git_dir()) return;

    auto folder = std::make_shared<const fs::UniqueFd>(std::move(fd));
    auto above = std::make_shared<const Above>(Above{id, task.above, depth});
    const std::string prefix = task.rel.empty() ? std::string() : task.rel + "/";
    NoteBatch batch{folder, prefix, {}, false};
    for (uint32_t position = 0; position < listing.entries.size(); ++position) {
      const FolderEntries::Entry& entry = listing.entries[position];
      const std::string_view name = listing.name(entry);
      if (entry.kind == EntryKind::kOther) {
        if (!is_note_name(name)) continue;
        batch.names.emplace_back(name);
        if (batch.names.size() == kBatch) push(std::exchange(batch, NoteBatch{folder, prefix, {}, false}));
        continue;
      }
      push(FolderTask{folder, std::string(name), prefix + std::string(name), key_below(task.key, position),
                      above, entry.kind == EntryKind::kLink, task.behind_link});
    }
    if (!batch.names.empty()) visit_batch(batch, worker);
  }

  void visit_batch(const NoteBatch& batch, Worker& worker) {
    for (const std::string& name : batch.names) {
      worker.rel.assign(batch.prefix);
      worker.rel += name;
      (*worker.visit)(FoundNote{&repo_, batch.folder->get(), worker.rel, name, batch.via_link});
    }
  }

  const RepoDir& repo_;
  std::vector<Worker> workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Task> tasks_;
  size_t pending_ = 0;                                   // tasks waiting or being done
  std::optional<std::pair<WalkKey, AppError>> failure_;  // the first in the walk's order
  std::atomic<size_t> work_through_links_{0};
};

}  // namespace

Result<void> walk_notes_shared(const RepoDir& repo, std::span<const NoteVisitor> visitors) {
  return SharedWalker(repo, visitors).run();
}

}  // namespace quorvex::notes

#include "commands/notes/note_walk_shared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

#include "support/fs/dir_stream.h"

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

// A folder to walk: the entry `name` of the open folder `parent` (the root
// itself when there is none).
struct FolderTask {
  SharedFd parent;
  std::string name;
  std::string rel;
  WalkKey key;
};

// Notes of one open folder, read on whichever worker takes them.
struct NoteBatch {
  SharedFd folder;
  std::string prefix;  // the folder's path below the root, with a trailing "/" unless empty
  std::vector<std::string> names;
};

using Task = std::variant<FolderTask, NoteBatch>;

struct LinkEntry {
  WalkKey key;
  std::string rel;
  size_t name_size;  // the entry's name ends `rel`
};

struct Worker {
  const NoteVisitor* visit;
  std::vector<LinkEntry> links;
  std::string rel;  // scratch for a note's path
};

class SharedWalker {
 public:
  SharedWalker(const RepoDir& repo, std::span<const NoteVisitor> visitors) : repo_(repo) {
    for (const NoteVisitor& visit : visitors) workers_.push_back(Worker{&visit, {}, {}});
  }

  Result<SharedWalkEnd> run() {
    push(FolderTask{nullptr, ".", "", {}});
    {
      std::vector<std::jthread> threads;
      try {
        for (size_t k = 1; k < workers_.size(); ++k) threads.emplace_back([this, k] { work(workers_[k]); });
      } catch (const std::system_error&) {
        // No more threads to be had: those made serve.
      }
      work(workers_[0]);
    }  // joined
    if (repeated_) return SharedWalkEnd::kWalkAgain;
    if (failure_) return fail(AppError::io_errno(failure_->second));

    std::vector<LinkEntry> links;
    for (Worker& worker : workers_)
      std::move(worker.links.begin(), worker.links.end(), std::back_inserter(links));
    std::sort(links.begin(), links.end(),
              [](const LinkEntry& a, const LinkEntry& b) { return a.key < b.key; });
    std::vector<std::string> linked;
    const NoteVisitor& visit = *workers_[0].visit;
    for (LinkEntry& link : links) {
      switch (where_link_leads(repo_, link.rel)) {
        case LinkLeads::kFolder: linked.push_back(std::move(link.rel)); break;
        case LinkLeads::kIntoGit: break;
        case LinkLeads::kElsewhere: {
          const std::string_view name = std::string_view(link.rel).substr(link.rel.size() - link.name_size);
          if (is_note_name(name)) visit(FoundNote{&repo_, -1, link.rel, name, true});
          break;
        }
      }
    }
    QUORVEX_TRY(walk_linked_folders(repo_, std::move(visited_), std::move(linked), visit));
    return SharedWalkEnd::kDone;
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
      ready_.wait(lock, [this] { return !tasks_.empty() || pending_ == 0 || repeated_; });
      if (tasks_.empty() || repeated_) return;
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

  void failed(WalkKey key, int error) {
    std::lock_guard lock(mutex_);
    if (!failure_ || key < failure_->first) failure_.emplace(std::move(key), error);
  }

  void walk_folder(FolderTask& task, Worker& worker) {
    fs::UniqueFd fd;
    if (!task.parent) {
      fd.reset(openat(repo_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd) return failed(std::move(task.key), errno);
    } else {
      ChildFolder child = open_child_folder(task.parent->get(), task.name.c_str());
      if (child.error != 0) return failed(std::move(task.key), child.error);
      if (!child.fd) return not_a_folder(task, child.kind, worker);
      fd = std::move(child.fd);
    }
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return failed(std::move(task.key), errno);
    if (repo_.is_git_dir(dir_id(info))) return;
    {
      std::lock_guard lock(mutex_);
      if (!visited_.insert(dir_id(info)).second) {
        repeated_ = true;
        ready_.notify_all();
        return;
      }
    }
    auto folder = std::make_shared<const fs::UniqueFd>(std::move(fd));
    fs::UniqueFd listed(fcntl(folder->get(), F_DUPFD_CLOEXEC, 0));
    if (!listed) return failed(std::move(task.key), errno);
    fs::DirStream dir;
    if (int error = dir.open(std::move(listed))) return failed(std::move(task.key), error);

    const std::string prefix = task.rel.empty() ? std::string() : task.rel + "/";
    NoteBatch batch{folder, prefix, {}};
    for (uint32_t position = 0;; ++position) {
      int error = 0;
      const dirent* entry = dir.next(error);
      if (!entry) {
        if (error != 0) return failed(key_below(task.key, position), error);
        break;
      }
      const std::string_view name(entry->d_name);
      if (is_hidden_name(name)) continue;
      const EntryKind kind = entry_kind(dir.fd(), *entry);
      if (kind == EntryKind::kFolder) {
        push(
            FolderTask{folder, std::string(name), prefix + std::string(name), key_below(task.key, position)});
      } else if (kind == EntryKind::kLink) {
        worker.links.push_back(
            LinkEntry{key_below(task.key, position), prefix + std::string(name), name.size()});
      } else if (is_note_name(name)) {
        batch.names.emplace_back(name);
        if (batch.names.size() == kBatch) push(std::exchange(batch, NoteBatch{folder, prefix, {}}));
      }
    }
    if (!batch.names.empty()) visit_batch(batch, worker);
  }

  // A folder entry swapped for a link or a file since it was listed: taken
  // as what it is now.
  void not_a_folder(FolderTask& task, EntryKind kind, Worker& worker) {
    if (kind == EntryKind::kLink) {
      const size_t name_size = task.name.size();
      worker.links.push_back(LinkEntry{std::move(task.key), std::move(task.rel), name_size});
    } else if (is_note_name(task.name)) {
      (*worker.visit)(FoundNote{&repo_, task.parent->get(), task.rel, task.name, false});
    }
  }

  void visit_batch(const NoteBatch& batch, Worker& worker) {
    for (const std::string& name : batch.names) {
      worker.rel.assign(batch.prefix);
      worker.rel += name;
      (*worker.visit)(FoundNote{&repo_, batch.folder->get(), worker.rel, name, false});
    }
  }

  const RepoDir& repo_;
  std::vector<Worker> workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Task> tasks_;
  size_t pending_ = 0;  // tasks waiting or being done
  bool repeated_ = false;
  std::optional<std::pair<WalkKey, int>> failure_;  // the first in the walk's order
  VisitedFolders visited_;
};

}  // namespace

Result<SharedWalkEnd> walk_notes_shared(const RepoDir& repo, std::span<const NoteVisitor> visitors) {
  return SharedWalker(repo, visitors).run();
}

}  // namespace quorvex::notes

// search_notes: every note whose name or text contains the query, ignoring
// letter case. Called on every pause in typing. The walk (one thread, the
// caller's) tests names and opens the notes whose names do not match; with
// more than one core to run on, workers of its own read and test those
// notes' texts, each with its own buffer and matcher, and all of them are
// joined before the command answers. On one core the walk reads them itself.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "commands/notes/note_walk.h"
#include "commands/notes/notes_commands.h"
#include "commands/notes/search_match.h"
#include "support/text/unicode_text.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

// A growing buffer that holds one note at a time.
class NoteReader {
 public:
  char* data() { return buffer_.get(); }
  size_t size() const { return size_; }

  // Reads the whole note if it is a regular file; false when it cannot be
  // read, which the search treats as an empty text. The walk opens notes
  // without blocking, so that a FIFO named like a note cannot hang the search.
  bool read_open(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // One byte more than the size: a read that returns the whole size and
    // stops short of that byte has met the end, and no second read is needed.
    const auto expected = static_cast<size_t>(info.st_size);
    reserve(expected + 1);
    size_ = 0;
    for (;;) {
      if (size_ == capacity_) reserve(capacity_ * 2);
      const size_t asked = capacity_ - size_;
      ssize_t n = ::read(fd, buffer_.get() + size_, asked);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      size_ += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < asked && size_ >= expected) return true;
    }
  }

 private:
  void reserve(size_t wanted) {
    if (wanted <= capacity_) return;
    size_t capacity = std::max(wanted, capacity_ * 2);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    std::copy_n(buffer_.get(), size_, grown.get());
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// A note to test: the walk's order, its answer, and (for its text) the note
// opened by the walk.
struct Candidate {
  size_t order = 0;
  SearchHit hit;
  fs::UniqueFd fd;
  // Or, for a note that is no link, the folder that holds it, opened by the
  // walk, to open it in on a worker.
  std::shared_ptr<const fs::UniqueFd> folder;

  bool read_into(NoteReader& reader) {
    if (folder) fd = open_note_entry(folder->get(), hit.name.c_str());
    const bool read = fd && reader.read_open(fd.get());
    fd.reset();
    folder.reset();
    return read;
  }
};

// The text tests on workers. The walk hands over candidates in batches; a
// bounded queue keeps the open descriptors few.
class TextWorkers {
 public:
  TextWorkers(const std::string& lowered_query, unsigned count) {
    try {
      for (unsigned i = 0; i < count; ++i)
        threads_.emplace_back([this, lowered_query] { work(lowered_query); });
    } catch (const std::system_error&) {
      // No more threads to be had: those made serve.
    }
  }
  ~TextWorkers() { finish(); }

  bool running() const { return !threads_.empty(); }

  void add(Candidate candidate) {
    batch_.push_back(std::move(candidate));
    if (batch_.size() == kBatch) hand_over();
  }

  // Waits for every candidate to be tested; the hits, in no order.
  std::vector<Candidate> finish() {
    if (!batch_.empty()) hand_over();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    threads_.clear();  // joins
    return std::move(hits_);
  }

 private:
  static constexpr size_t kBatch = 32;
  static constexpr size_t kMaxQueued = 8;  // batches: at most 256 open notes waiting

  void hand_over() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    queue_.push_back(std::move(batch_));
    batch_.clear();
    lock.unlock();
    ready_.notify_one();
  }

  void work(const std::string& lowered_query) {
    LoweredQueryMatcher matcher(lowered_query);
    NoteReader reader;
    std::vector<Candidate> found;
    for (;;) {
      std::vector<Candidate> batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) break;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      for (auto& candidate : batch) {
        if (candidate.read_into(reader) && matcher.matches_text(reader.data(), reader.size()))
          found.push_back(std::move(candidate));
      }
    }
    std::lock_guard lock(mutex_);
    for (auto& candidate : found) hits_.push_back(std::move(candidate));
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<Candidate>> queue_;
  bool done_ = false;
  std::vector<Candidate> batch_;
  std::vector<Candidate> hits_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// The cores this thread may run on.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

SearchHit hit_of(const FoundNote& note) {
  return SearchHit{text::utf8_lossy(note.rel_path), std::string(note.name)};
}

}  // namespace

Result<std::vector<SearchHit>> search_notes(const std::string& repo_path, const std::string& query) {
  std::string_view trimmed = text::trim_white_space(query);
  if (trimmed.size() < 2) return std::vector<SearchHit>{};

  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  const std::string lowered = text::unicode_lower(trimmed);
  LoweredQueryMatcher matcher(lowered);
  std::vector<Candidate> hits;
  std::optional<TextWorkers> workers;
  const unsigned cores = std::min(usable_cores(), 16u);
  if (cores > 1) {
    workers.emplace(lowered, cores);
    if (!workers->running()) workers.reset();
  }
  NoteReader reader;
  std::shared_ptr<const fs::UniqueFd> folder;
  std::string folder_path;
  size_t order = 0;
  auto walked = walk_notes(*repo, [&](const FoundNote& note) {
    const size_t at = order++;
    // The text test cannot change a hit once the name has matched.
    if (matcher.matches_name(note.name)) {
      hits.push_back(Candidate{at, hit_of(note), {}, nullptr});
      return;
    }
    if (workers && !note.via_link) {
      // One descriptor of each folder visit, shared by its notes' candidates.
      const std::string_view parent = note.rel_path.substr(0, note.rel_path.size() - note.name.size());
      if (!folder || parent != folder_path) {
        folder = std::make_shared<const fs::UniqueFd>(fcntl(note.dir_fd, F_DUPFD_CLOEXEC, 0));
        folder_path.assign(parent);
      }
      if (*folder) {
        workers->add(Candidate{at, hit_of(note), {}, folder});
        return;
      }
    }
    fs::UniqueFd fd = open_found_note(note);
    if (!fd) return;  // cannot be read: an empty text
    if (workers) {
      workers->add(Candidate{at, hit_of(note), std::move(fd), nullptr});
    } else if (reader.read_open(fd.get()) && matcher.matches_text(reader.data(), reader.size())) {
      hits.push_back(Candidate{at, hit_of(note), {}, nullptr});
    }
  });
  if (workers) {
    for (auto& found : workers->finish()) hits.push_back(std::move(found));
  }
  if (!walked) return fail(std::move(walked).error());
  // By path; equal paths (bytes that are not UTF-8, made the same) in the
  // walk's order.
  // Positions are sorted, not the candidates, which are large to move.
  std::vector<uint32_t> by_path(hits.size());
  std::iota(by_path.begin(), by_path.end(), 0u);
  std::sort(by_path.begin(), by_path.end(), [&hits](uint32_t a, uint32_t b) {
    const int paths = hits[a].hit.path.compare(hits[b].hit.path);
    return paths != 0 ? paths < 0 : hits[a].order < hits[b].order;
  });
  std::vector<SearchHit> answer;
  answer.reserve(hits.size());
  for (uint32_t at : by_path) answer.push_back(std::move(hits[at].hit));
  return answer;
}

}  // namespace quorvex::notes

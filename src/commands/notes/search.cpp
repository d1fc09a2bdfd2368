// search_notes: every note whose name or text contains the query, ignoring
// letter case. Called on every pause in typing. With more than one core to
// run on, the walk itself is shared among workers (the caller's thread and
// threads of its own, all joined before the command answers), each testing
// the notes it finds with its own matcher and buffer; on one core the
// caller's thread walks and reads alone.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <numeric>

#include "commands/notes/note_walk.h"
#include "commands/notes/note_walk_shared.h"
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

// One worker's share of a search: its own matcher, buffer and hits.
class NoteSearch {
 public:
  explicit NoteSearch(const std::string& lowered_query) : matcher_(lowered_query) {}

  void visit(const FoundNote& note) {
    // The text test cannot change a hit once the name has matched.
    if (matcher_.matches_name(note.name) || text_matches(note))
      hits_.push_back(SearchHit{text::utf8_lossy(note.rel_path), std::string(note.name)});
  }

  std::vector<SearchHit>& hits() { return hits_; }

 private:
  bool text_matches(const FoundNote& note) {
    fs::UniqueFd fd = open_found_note(note);
    return fd && reader_.read_open(fd.get()) && matcher_.matches_text(reader_.data(), reader_.size());
  }

  LoweredQueryMatcher matcher_;
  NoteReader reader_;
  std::vector<SearchHit> hits_;
};

// The cores this thread may run on.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

Result<std::vector<SearchHit>> search_notes(const std::string& repo_path, const std::string& query) {
  std::string_view trimmed = text::trim_white_space(query);
  if (trimmed.size() < 2) return std::vector<SearchHit>{};

  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  const std::string lowered = text::unicode_lower(trimmed);
  const unsigned workers = std::min(usable_cores(), 16u);
  std::vector<std::unique_ptr<NoteSearch>> searches;
  std::vector<NoteVisitor> visitors;
  for (unsigned k = 0; k < workers; ++k) {
    NoteSearch* search = searches.emplace_back(std::make_unique<NoteSearch>(lowered)).get();
    visitors.emplace_back([search](const FoundNote& note) { search->visit(note); });
  }
  if (workers > 1) {
    QUORVEX_TRY(walk_notes_shared(*repo, visitors));
  } else {
    QUORVEX_TRY(walk_notes(*repo, visitors[0]));
  }

  std::vector<SearchHit> hits = std::move(searches[0]->hits());
  for (size_t k = 1; k < searches.size(); ++k) {
    auto& more = searches[k]->hits();
    std::move(more.begin(), more.end(), std::back_inserter(hits));
  }
  // By path. Equal paths (bytes that are not UTF-8, made the same) end in
  // the same name, so such hits are alike and their order cannot show.
  // Positions are sorted, not the hits, which are larger to move.
  std::vector<uint32_t> by_path(hits.size());
  std::iota(by_path.begin(), by_path.end(), 0u);
  std::sort(by_path.begin(), by_path.end(),
            [&hits](uint32_t a, uint32_t b) { return hits[a].path < hits[b].path; });
  std::vector<SearchHit> answer;
  answer.reserve(hits.size());
  for (uint32_t at : by_path) answer.push_back(std::move(hits[at]));
  return answer;
}

}  // namespace quorvex::notes

// search_notes: every note whose name or text contains the query, ignoring
// letter case. Called on every pause in typing, so one read buffer serves all
// notes and nothing is allocated per note that does not match.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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
  // Reads the whole note if it is a regular file; false when it cannot be
  // read, which the search treats as an empty text. Opened without blocking,
  // so that a FIFO named like a note cannot hang the search.
  bool read(const FoundNote& note) {
    fs::UniqueFd fd = open_found_note(note);
    return fd && read_open(fd.get());
  }
  char* data() { return buffer_.get(); }
  size_t size() const { return size_; }

 private:
  bool read_open(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // One byte more than the size, so the usual read ends on the first EOF.
    reserve(static_cast<size_t>(info.st_size) + 1);
    size_ = 0;
    for (;;) {
      if (size_ == capacity_) reserve(capacity_ * 2);
      ssize_t n = ::read(fd, buffer_.get() + size_, capacity_ - size_);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      size_ += static_cast<size_t>(n);
    }
  }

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

}  // namespace

Result<std::vector<SearchHit>> search_notes(const std::string& repo_path, const std::string& query) {
  std::string_view trimmed = text::trim_white_space(query);
  if (trimmed.size() < 2) return std::vector<SearchHit>{};

  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  LoweredQueryMatcher matcher(text::unicode_lower(trimmed));
  NoteReader reader;
  std::vector<SearchHit> hits;
  auto walked = walk_notes(*repo, [&](const FoundNote& note) {
    // The text test cannot change a hit once the name has matched.
    bool hit = matcher.matches_name(note.name) ||
               (reader.read(note) && matcher.matches_text(reader.data(), reader.size()));
    if (hit) hits.push_back(SearchHit{text::utf8_lossy(note.rel_path), std::string(note.name)});
  });
  if (!walked) return fail(std::move(walked).error());
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SearchHit& a, const SearchHit& b) { return a.path < b.path; });
  return hits;
}

}  // namespace quorvex::notes

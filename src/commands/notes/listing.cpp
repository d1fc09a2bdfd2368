// list_notes (one folder level) and list_all_notes (every note, any depth).
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "commands/notes/note_walk.h"
#include "commands/notes/notes_commands.h"
#include "commands/notes/paths.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool is_dot_entry(std::string_view name) {
  return name == "." || name == "..";
}

}  // namespace

Result<std::vector<NoteEntry>> list_notes(const std::string& repo_path,
                                          const std::optional<std::string>& sub) {
  std::string folder = sub ? join_path(repo_path, *sub) : repo_path;
  QUORVEX_TRY(ensure_inside_repo(repo_path, folder));

  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return fail(AppError::io_errno(errno));
  std::vector<NoteEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) return fail(AppError::io_errno(errno));
      break;
    }
    std::string_view name(entry->d_name);
    if (is_dot_entry(name) || is_hidden_name(name)) continue;
    bool is_dir = entry_is_dir(dirfd(dir.get()), *entry);
    if (!is_dir && !is_note_name(name)) continue;
    bool text_name = text::is_valid_utf8(name);
    entries.push_back(NoteEntry{text::utf8_lossy(strip_root(repo_path, join_path(folder, name))),
                                text_name ? std::string(name) : std::string(), is_dir});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const NoteEntry& a, const NoteEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return entries;
}

Result<std::vector<NoteEntry>> list_all_notes(const std::string& repo_path) {
  std::vector<NoteEntry> notes;
  auto walked = walk_notes(repo_path, [&](const FoundNote& note) {
    std::string path = text::utf8_lossy(note.rel_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    notes.push_back(NoteEntry{std::move(path), std::string(note.name), false});
  });
  if (!walked) return fail(std::move(walked).error());
  std::stable_sort(notes.begin(), notes.end(),
                   [](const NoteEntry& a, const NoteEntry& b) { return a.path < b.path; });
  return notes;
}

}  // namespace quorvex::notes

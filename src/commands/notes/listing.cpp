// list_notes (one folder level) and list_all_notes (every note, any depth).
// Both read through the repository's folder handle: a link is classed by
// where it leads beneath the repository, and one leading elsewhere is not
// followed (it counts as an entry that cannot be looked up). Git directories
// are left out like hidden folders.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "commands/notes/beneath.h"
#include "commands/notes/note_walk.h"
#include "commands/notes/notes_commands.h"
#include "commands/notes/paths.h"
#include "commands/notes/repo_dir.h"
#include "support/fs/dir_stream.h"
#include "support/text/utf8.h"

namespace quorvex::notes {

Result<std::vector<NoteEntry>> list_notes(const std::string& repo_path,
                                          const std::optional<std::string>& sub) {
  if (sub) {
    QUORVEX_TRY(check_path_text(*sub));
    if (has_git_part(*sub)) return fail(git_dir_refusal(*sub));
  }
  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  std::string folder_text = sub ? join_path(repo_path, *sub) : repo_path;
  auto below = sub ? unvalidated_below_root(*repo, *sub) : Result<std::string>(std::string());
  if (!below) return fail(std::move(below).error());
  Lookup folder = open_beneath(*repo, path_parts(*below), O_RDONLY | O_DIRECTORY);
  if (!folder.ok()) return fail(lookup_failure(folder, *repo, folder_text, sub.value_or("")));

  fs::DirStream dir;
  if (int error = dir.open(std::move(folder.fd))) return fail(AppError::io_errno(error));
  std::vector<NoteEntry> entries;
  for (;;) {
    int error = 0;
    const dirent* entry = dir.next(error);
    if (!entry) {
      if (error != 0) return fail(AppError::io_errno(error));
      break;
    }
    std::string_view name(entry->d_name);
    if (is_hidden_name(name)) continue;
    bool is_dir = false;
    switch (entry_kind(dir.fd(), *entry)) {
      case EntryKind::kFolder: {
        // A git directory under another name: the repository's own, or any
        // other by its shape.
        fs::UniqueFd child(openat(dir.fd(), entry->d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        if (child && fstat(child.get(), &info) == 0 &&
            (repo->is_git_dir(dir_id(info)) || looks_like_git_dir(child.get()))) {
          continue;
        }
        is_dir = true;
        break;
      }
      case EntryKind::kLink: {
        LinkLeads leads =
            where_link_leads(*repo, below->empty() ? std::string(name) : *below + "/" + std::string(name));
        if (leads == LinkLeads::kIntoGit) continue;
        is_dir = leads == LinkLeads::kFolder;
        break;
      }
      case EntryKind::kOther: break;
    }
    if (!is_dir && !is_note_name(name)) continue;
    bool text_name = text::is_valid_utf8(name);
    entries.push_back(NoteEntry{text::utf8_lossy(strip_root(repo_path, join_path(folder_text, name))),
                                text_name ? std::string(name) : std::string(), is_dir});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const NoteEntry& a, const NoteEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return entries;
}

Result<std::vector<NoteEntry>> list_all_notes(const std::string& repo_path) {
  auto repo = RepoDir::open(repo_path);
  if (!repo) return fail(std::move(repo).error());
  std::vector<NoteEntry> notes;
  auto walked = walk_notes(*repo, [&](const FoundNote& note) {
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

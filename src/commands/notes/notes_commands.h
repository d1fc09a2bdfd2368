// The notes commands on a repository folder. Each opens the folder once and
// resolves every path argument beneath that handle in the operation that
// uses it, so nothing a path or a link says can lead out of the repository
// or into its git directory. Synchronous: the caller's thread, nothing kept.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace quorvex::notes {

struct NoteEntry {
  std::string path;  // repo-relative, '/'-separated
  std::string name;  // file name
  bool is_dir = false;
};

struct SearchHit {
  std::string path;
  std::string name;
};

Result<std::vector<NoteEntry>> list_notes(const std::string& repo_path,
                                          const std::optional<std::string>& sub);
Result<std::vector<NoteEntry>> list_all_notes(const std::string& repo_path);
Result<std::string> read_note(const std::string& repo_path, const std::string& rel_path);
Result<void> write_note(const std::string& repo_path, const std::string& rel_path,
                        const std::string& content);
Result<void> create_note(const std::string& repo_path, const std::string& rel_path,
                         const std::string& content);
Result<void> mkdir_note(const std::string& repo_path, const std::string& rel_path);
Result<void> delete_path(const std::string& repo_path, const std::string& rel_path);
Result<void> rename_path(const std::string& repo_path, const std::string& from_rel,
                         const std::string& to_rel);
Result<std::vector<SearchHit>> search_notes(const std::string& repo_path, const std::string& query);

}  // namespace quorvex::notes

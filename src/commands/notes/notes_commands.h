// The notes commands on a repository folder. Every path argument is proved to
// lie inside the repository before anything is read or changed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.h"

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

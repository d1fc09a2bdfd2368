// The file-system plugin's scope: the application's own folders (configuration,
// data, local data, cache, log), the folders themselves and everything below.
// A path is checked once with its links resolved, then used beneath the open
// folder it was found in, so that a link swapped in between cannot lead out.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "support/fs/unique_fd.h"

namespace quorvex::shell {

// Where a path lies in scope: the root it was found below and the rest of
// the path beneath it (empty for the root itself), both with "." and ".."
// resolved and symbolic links followed as far as they exist.
struct ScopedPath {
  std::filesystem::path root;
  std::filesystem::path rest;
};

// Nothing when `path` is not absolute or is not one of `roots` or below one.
std::optional<ScopedPath> place_in_scope(const std::filesystem::path& path,
                                         std::span<const std::filesystem::path> roots);

// True when place_in_scope finds a place for `path`.
bool path_in_scope(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

// Opens the place with `flags`, the rest resolved beneath the open root in
// the same call: links are followed only while they stay below it. An
// invalid descriptor and errno otherwise (EXDEV for a path that leads out).
fs::UniqueFd open_in_scope(const ScopedPath& place, int flags);

// Makes the folder at the place (with every missing folder above it when
// `recursive`, the root included), each beneath the one above. 0, or the
// errno value of the step that failed.
int make_folder_in_scope(const ScopedPath& place, bool recursive);

}  // namespace quorvex::shell

// The file-system plugin's scope: the application's own folders (configuration,
// data, local data, cache, log), the folders themselves and everything below.
#pragma once

#include <filesystem>
#include <span>

namespace quorvex::shell {

// True when `path` is absolute and, with "." and ".." resolved and symbolic
// links followed as far as they exist, is one of `roots` or lies below one.
bool path_in_scope(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

}  // namespace quorvex::shell

// The page's assets as the private URL scheme serves them: lookup by request
// path with the page itself as the last resort, the content type by file
// extension, and per-request Brotli decompression (nothing is cached).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/protocol/embedded.h"

namespace quorvex::shell {

// The first asset among: the path itself, path + ".html", path +
// "/index.html", "/index.html". Null only when the table has no page at all.
const embedded::Asset* find_asset(std::span<const embedded::Asset> table, std::string_view path);

std::string_view content_type_for(std::string_view key);

// The asset's bytes in full; nullopt when the stream is damaged.
std::optional<std::string> decompress_asset(const embedded::Asset& asset);

}  // namespace quorvex::shell

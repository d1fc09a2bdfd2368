// Single-pass readers of the two streamed payload shapes. Each validates the
// whole payload as JSON (invalid JSON gives nothing) and keeps only the one
// string it looks for, without building a document: this runs once per
// streamed line. A key repeated in an object counts by its last occurrence,
// as a document reader would keep it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ai {

// choices[0].delta.content when it is a string.
std::optional<std::string> scan_openai_content(std::string_view json);

// delta.text when it is a string and "type" is "content_block_delta".
std::optional<std::string> scan_anthropic_text(std::string_view json);

}  // namespace quorvex::ai

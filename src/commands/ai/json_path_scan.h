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

// choices[0].finish_reason when it is a string.
std::optional<std::string> scan_openai_finish_reason(std::string_view json);

// delta.stop_reason when it is a string (a message_delta's).
std::optional<std::string> scan_anthropic_stop_reason(std::string_view json);

// Whether the payload is an object whose member "error" is an object: a
// provider's failure sent inside a successful stream.
bool scan_has_error_object(std::string_view json);

}  // namespace quorvex::ai

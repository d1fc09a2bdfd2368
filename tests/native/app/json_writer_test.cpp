/*
 * Checks that append_json_string gives byte for byte what nlohmann's compact dump gives, over
 * empty, non-ASCII, control, NUL, emoji, truncated and invalid byte sequences.
 */
#include "support/json/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvex {
namespace {

// The direct writer must give exactly what the JSON library gives.
TEST(AppendJsonString, MatchesTheLibrarysCompactDump) {
  const std::string cases[] = {
      "",
      "plain/note.md",
      "引号\"和\\反斜杠",
      std::string("ctl\x01\x1f\x7f\b\f\n\r\t", 11),
      std::string("nul\0byte", 8),
      "emoji 😀 and ́ combining",
      "bad \xff byte",
      "cut \xe4\xbd",
      "\xed\xa0\x80 surrogate",
  };
  for (const auto& text : cases) {
    std::string out;
    append_json_string(out, text);
    // The replace handler substitutes U+FFFD for each invalid UTF-8 sequence instead of throwing,
    // so the direct writer must make the same substitutions.
    EXPECT_EQ(out, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << text;
  }
}

}  // namespace
}  // namespace quorvex

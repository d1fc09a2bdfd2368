#include "support/json/compact_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/text/utf8.h"

namespace quorvex {
namespace {

std::string library_dump(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The direct writer gives exactly what the JSON library's compact dump gives.
TEST(CompactJson, DirectWriterMatchesTheLibrary) {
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
      "a\xE2\x82"
      "b\xF0\x9F\x99",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(json_string(text), library_dump(text)) << text;
    EXPECT_EQ(compact_json(nlohmann::ordered_json{{"k", text}}), "{\"k\":" + library_dump(text) + "}");
  }
}

// One lossy rule everywhere: the library's replacement inside compact() is
// text::utf8_lossy's (maximal subparts), over every sequence of up to four
// bytes drawn from the bytes that bound the UTF-8 ranges.
TEST(CompactJson, ReplacementIsTheOneLossyRule) {
  const unsigned char edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::string bytes;
  size_t compared = 0;
  auto visit = [&](auto&& self, size_t depth) -> void {
    if (!bytes.empty()) {
      ASSERT_EQ(library_dump(bytes), json_string(text::utf8_lossy(bytes))) << testing::PrintToString(bytes);
      ++compared;
    }
    if (depth == 4) return;
    for (unsigned char b : edges) {
      bytes.push_back(static_cast<char>(b));
      self(self, depth + 1);
      bytes.pop_back();
    }
  };
  visit(visit, 0);
  EXPECT_GT(compared, 130000u);
  EXPECT_EQ(json_string("a\xE2\x82"
                        "b\xF0\x9F\x99"),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quorvex

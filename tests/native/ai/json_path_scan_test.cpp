// The single-pass payload readers checked against a document reader on
// tricky payloads and on every prefix and one-byte change of them.
#include "commands/ai/json_path_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/text/utf8.h"

namespace quorvex::ai {
namespace {

using nlohmann::json;

// Returns the member's address, or nullptr when the value is not an object or lacks the key, so
// the reference readers can step down a path without throwing.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Half of a UTF-16 pair alone reads as U+FFFD, which the document reader refuses.
json read(std::string_view text) {
  // Parsing with exceptions off gives a discarded value for anything that is not one whole JSON
  // document, such as a prefix or trailing text.
  return json::parse(text::replace_lone_surrogate_escapes(text), nullptr, false);
}

// Reads choices[0].delta.content the slow way. It gives nullopt unless choices is a non-empty
// array whose first element holds a delta object with string content. Later choices are ignored,
// so the second seed gives "a". Repeated keys are settled however the document reader settles
// them, and the scanner must match that.
std::optional<std::string> reference_openai(std::string_view text) {
  json value = read(text);
  if (value.is_discarded()) return std::nullopt;
  const json* choices = member(value, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
  const json* delta = member((*choices)[0], "delta");
  const json* content = delta ? member(*delta, "content") : nullptr;
  if (!content || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

// The type check does not depend on member order, so the seed with delta before type must still be
// read.
std::optional<std::string> reference_anthropic(std::string_view text) {
  json value = read(text);
  if (value.is_discarded()) return std::nullopt;
  const json* type = member(value, "type");
  if (!type || !type->is_string() || *type != "content_block_delta") return std::nullopt;
  const json* delta = member(value, "delta");
  const json* text_value = delta ? member(*delta, "text") : nullptr;
  if (!text_value || !text_value->is_string()) return std::nullopt;
  return text_value->get<std::string>();
}

// The seeds cover repeated keys at each level, an escaped key name, content of other types,
// choices in the wrong shape, spacing, trailing text, lone surrogates, a raw tab, numbers JSON
// refuses, non-object documents and the empty text.
const char* kOpenAi[] = {
    R"({"id":"c1","choices":[{"index":0,"delta":{"role":"assistant","content":"Hi \"there\"\n\u00e9\ud83d\ude00\/"},"finish_reason":null}],"usage":null})",
    R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})",
    R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
    R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})",
    R"({"choices":[{"delta":{"content":"a"},"delta":{}}]})",
    R"({"ch\u006fices":[{"delta":{"content":"escaped key"}}]})",
    R"({"choices":[{"delta":{"content":null}}]})",
    R"({"choices":[{"delta":{"content":[1,2,{"a":-0.5e+10}]}}]})",
    R"({"choices":[[{"delta":{"content":"x"}}]]})",
    R"({"choices":{"delta":{"content":"x"}}})",
    R"(  {"choices" : [ { "delta" : { "content" : "" } } ] }  )",
    R"({"choices":[{"delta":{"content":"x"}}]} {})",
    R"({"choices":[{"delta":{"content":"\ud800"}}]})",
    R"({"choices":[{"delta":{"content":"\udc00x"}}]})",
    R"({"choices":[{"delta":{"content":"tab	raw"}}]})",
    R"({"a":[true,false,null,01]})",
    R"({"a":1.,"choices":[]})",
    R"([{"choices":[]}])",
    R"("choices")",
    "",
};

// Anthropic seeds: type after delta, repeated delta or type, type as an array, text as a number,
// delta as a string and a stray closing bracket.
const char* kAnthropic[] = {
    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi\u0021"}})",
    R"({"delta":{"text":"before type"},"type":"content_block_delta"})",
    R"({"type":"content_block_delta","delta":{"text":"a"},"delta":{"partial_json":"{"}})",
    R"({"type":"ping","delta":{"text":"a"}})",
    R"({"type":"content_block_delta","type":"ping","delta":{"text":"a"}})",
    R"({"type":["content_block_delta"],"delta":{"text":"a"}})",
    R"({"type":"content_block_delta","delta":{"text":7}})",
    R"({"type":"content_block_delta","delta":"text"})",
    R"({"type":"content_block_delta","delta":{"text":"x"}}])",
};

// Each seed, every prefix of it, and each one-byte change to a few bytes
// that matter to JSON.
std::vector<std::string> variants(const char* seed) {
  // For an n-byte seed this yields 1 + n + 11n texts, for example 121 for a 10-byte seed. The
  // prefixes include the empty one.
  std::string text = seed;
  std::vector<std::string> out = {text};
  for (size_t n = 0; n < text.size(); ++n) out.push_back(text.substr(0, n));
  for (size_t i = 0; i < text.size(); ++i)
    for (char c : {'"', '\\', '{', '}', '[', ']', ',', ':', '0', ' ', 'x'}) {
      std::string changed = text;
      changed[i] = c;
      out.push_back(changed);
    }
  return out;
}

// ASSERT stops at the first disagreement and prints the text that caused it.
TEST(JsonPathScan, AgreesWithADocumentReader) {
  for (const char* seed : kOpenAi)
    for (const auto& text : variants(seed))
      ASSERT_EQ(scan_openai_content(text), reference_openai(text)) << text;
  for (const char* seed : kAnthropic)
    for (const auto& text : variants(seed))
      ASSERT_EQ(scan_anthropic_text(text), reference_anthropic(text)) << text;
}

// The wanted content comes before the deep value, yet the scanner must give nullopt for the whole
// payload rather than keep what it found.
TEST(JsonPathScan, RefusesNestingTooDeepForTheStack) {
  std::string deep = R"({"choices":[{"delta":{"content":"x"}}],"a":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  EXPECT_EQ(scan_openai_content(deep), std::nullopt);
}

}  // namespace
}  // namespace quorvex::ai

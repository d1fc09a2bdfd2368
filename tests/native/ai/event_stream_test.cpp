/*
 * Tests the stream readers in event_stream.h: single OpenAI-compatible lines, grouped Anthropic
 * event lines, the error and unfinished-answer checks for both, and AnswerParser, which takes body
 * chunks, cuts them into lines by bytes and passes each text piece to a send callback. The table
 * tests fix what one line or event yields. The AnswerParser tests feed one body split at many
 * points and expect the same pieces, and they also check the cancel flag and a failing send.
 * ParseRun wraps the feed, end_of_body and flush_events order that these tests use.
 */
#include "commands/ai/event_stream.h"

#include <gtest/gtest.h>

namespace quorvex::ai {
namespace {

TEST(ParseOpenAiLine, TakesOnlyTheFirstChoicesDeltaContent) {
  const std::string hi = R"({"choices":[{"delta":{"content":"Hi"}}]})";
  struct Case {
    std::string line;
    std::optional<std::string> text;
  } cases[] = {
      {"data: " + hi, "Hi"},
      {"data:" + hi, "Hi"},
      {"  data: " + hi + "  ", "Hi"},
      {"data: " + std::string(R"({"choices":[{"delta":{"content":""}}]})"), ""},
      {"data: [DONE]", std::nullopt},
      {": keep-alive", std::nullopt},
      {"event: message", std::nullopt},
      {"data:", std::nullopt},
      {"data: {}", std::nullopt},
      {"Data: " + hi, std::nullopt},
      {"data : " + hi, std::nullopt},
      {"data: " + std::string(R"({"choices":[{"delta":{"role":"assistant","content":null}}]})"),
       std::nullopt},
      {"data: " + std::string(R"({"choices":[]})"), std::nullopt},
      {"data: " + std::string(R"({"choices":[{"delta":{"content":5}}]})"), std::nullopt},
      {"data: " + std::string(R"({"choices":{"0":{"delta":{"content":"x"}}}})"), std::nullopt},
      {"data: " + std::string(R"({"error":{"message":"overloaded"}})"), std::nullopt},
      {"data: {not json", std::nullopt},
      // Half of a UTF-16 pair, as a proxy cutting the text by UTF-16 units
      // leaves it, is U+FFFD; the rest of the piece stays.
      {"data: " + std::string(R"({"choices":[{"delta":{"content":"\u770b\ud83d"}}]})"),
       "\xE7\x9C\x8B\xEF\xBF\xBD"},
      {"data: " + std::string(R"({"choices":[{"delta":{"content":"\ude00\u597d"}}]})"),
       "\xEF\xBF\xBD\xE5\xA5\xBD"},
      {"data: " + std::string(R"({"choices":[{"delta":{"content":"\ud83d\u0041\ud83d\ude00"}}]})"),
       "\xEF\xBF\xBD"
       "A\xF0\x9F\x98\x80"},
      {"data: " + std::string(R"({"choices":[{"delta":{"content":"\ud83d\uzzzz"}}]})"), std::nullopt},
      {"   ", std::nullopt},
      {"\xE3\x80\x80"
       "data: " +
           hi + "\xC2\xA0",
       "Hi"},  // Unicode white space around the line
  };
  // Streaming the line into the failure message names which case failed.
  for (const auto& c : cases) EXPECT_EQ(parse_openai_line(c.line), c.text) << c.line;
}

// openai_line_error returns the data line's JSON payload, with the prefix and surrounding spaces
// removed, when that payload reports an error object or an unfinished first choice. It returns
// nullopt otherwise: an "error" that is null or a string, a truncated object, a comment line and
// [DONE] do not count.
TEST(UnfinishedAnswerInsideTheStream, IsAnErrorOrTheLengthLimitAsTheProviderSaysIt) {
  const std::string openai = R"({"error":{"message":"overloaded"}})";
  struct LineCase {
    std::string line;
    std::optional<std::string> error;
  } lines[] = {
      {"data: " + openai, openai},
      {"data:" + openai + "  ", openai},
      {"data: " + std::string(R"({"choices":[],"error":{"code":500}})"),
       R"({"choices":[],"error":{"code":500}})"},
      {"data: " + std::string(R"({"error":null})"), std::nullopt},
      {"data: " + std::string(R"({"error":"text"})"), std::nullopt},
      {"data: " + std::string(R"({"choices":[{"delta":{"content":"Hi"}}]})"), std::nullopt},
      {"data: {\"error\":{", std::nullopt},
      {": " + openai, std::nullopt},
      {"data: [DONE]", std::nullopt},
      {"data: " + std::string(R"({"choices":[{"delta":{},"finish_reason":"length"}]})"),
       R"({"choices":[{"delta":{},"finish_reason":"length"}]})"},
      {"data: " + std::string(R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})"),
       R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})"},
      {"data: " + std::string(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"), std::nullopt},
      {"data: " + std::string(R"({"choices":[{"finish_reason":null},{"finish_reason":"length"}]})"),
       std::nullopt},
  };
  // The last case shows that only the first choice's finish_reason is read: "length" in the second
  // choice gives nothing. "length" or "content_filter" in the first choice counts, and "stop" does
  // not.
  for (const auto& c : lines) EXPECT_EQ(openai_line_error(c.line), c.error) << c.line;

  // anthropic_event_error needs the event's "event:" field. For "error" the data text is returned
  // even when it is not JSON, as "x" shows, but empty data gives nothing. For "message_delta" a
  // stop_reason of max_tokens or refusal counts. The same data under ping, under message_stop or
  // with no event line gives nothing.
  const std::string anthropic = R"({"type":"error","error":{"type":"overloaded_error"}})";
  struct EventCase {
    std::vector<std::string> lines;
    std::optional<std::string> error;
  } events[] = {
      {{"event: error", "data: " + anthropic}, anthropic},
      {{"event:error", "data: x"}, "x"},
      {{"event: error", "data:"}, std::nullopt},
      {{"event: ping", "data: " + anthropic}, std::nullopt},
      {{"data: " + anthropic}, std::nullopt},
      {{"event: message_delta", R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"},
       R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"},
      {{"event: message_delta", R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})"},
       R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})"},
      {{"event: message_delta", R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})"},
       std::nullopt},
      {{"event: message_stop", R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"},
       std::nullopt},
  };
  for (const auto& c : events) EXPECT_EQ(anthropic_event_error(c.lines), c.error) << c.lines.front();
}

// The event field must be content_block_delta, and a leading space before "event" defeats it.
// Other fields such as "id:" are passed over. With two data lines the text comes from the later
// one, as the "2nd" case shows. The payload's own type must also be content_block_delta, and its
// delta must carry a text member.
TEST(ParseAnthropicEvent, TakesTheTextOfAContentBlockDelta) {
  const std::string delta =
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})";
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> text;
  } cases[] = {
      {{"event: content_block_delta", delta}, "Hi"},
      {{"event:content_block_delta", "id: 1", delta}, "Hi"},
      {{"event: message_delta", delta}, std::nullopt},
      {{delta}, std::nullopt},
      {{"event: content_block_delta", delta,
        R"(data: {"type":"content_block_delta","delta":{"text":"2nd"}})"},
       "2nd"},
      {{"event: content_block_delta", R"(data: {"type":"ping","delta":{"text":"x"}})"}, std::nullopt},
      {{"event: content_block_delta", R"(data: {"type":"content_block_delta","delta":{"partial_json":"{"}})"},
       std::nullopt},
      {{"event: content_block_delta", "data: {broken"}, std::nullopt},
      {{"event: content_block_delta", "data:"}, std::nullopt},
      {{" event: content_block_delta", delta}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_anthropic_event(c.lines), c.text) << c.lines.front();
}

// Feeds `chunks` through a parser and returns the texts sent.
struct ParseRun {
  // A member, so it builds up across calls to feed and each call returns everything sent so far.
  std::vector<std::string> sent;
  // The parser sees changes made to this flag after it is built, which the cancel test relies on.
  std::atomic<bool> cancel{false};

  // Each step failing is a non-fatal test failure, so the run goes on. With flush false,
  // flush_events is not called.
  std::vector<std::string> feed(AiProvider provider, const std::vector<std::string>& chunks,
                                bool flush = true) {
    AnswerParser parser(provider, cancel, [&](std::string_view text) -> Result<void> {
      sent.emplace_back(text);
      return {};
    });
    for (const auto& chunk : chunks) EXPECT_TRUE(parser.feed(chunk).ok());
    EXPECT_TRUE(parser.end_of_body().ok());
    if (flush) {
      EXPECT_TRUE(parser.flush_events().ok());
    }
    return sent;
  }
};

// The body mixes a CR LF ending, a comment, [DONE], a blank line and a final line with no line
// feed. Every two-way split, even between the bytes of the two-byte character or between CR and
// LF, must send the same two pieces. So [DONE] does not stop the lines after it, and the
// unterminated last line is still read.
TEST(AnswerParser, CutsLinesByBytesAcrossChunks) {
  const std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"h\xC3\xA9\"}}]}\r\n"
      ": comment\n"
      "data: [DONE]\n"
      "\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"end\"}}]}";  // no final line feed
  // Every split point, including inside the two-byte character and the CR LF.
  for (size_t split = 0; split <= body.size(); ++split) {
    ParseRun run;
    auto sent = run.feed(AiProvider::OpenAiCompatible, {body.substr(0, split), body.substr(split)});
    EXPECT_EQ(sent, (std::vector<std::string>{"h\xC3\xA9", "end"})) << split;
  }
  // Invalid UTF-8 is replaced, never an error.
  ParseRun bad;
  // The lone byte 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD, and every step still succeeds.
  EXPECT_EQ(
      bad.feed(AiProvider::OpenAiCompatible, {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n"}),
      std::vector<std::string>{"a\xEF\xBF\xBD"});
  // One byte at a time.
  std::vector<std::string> bytes;
  // Each chunk is a single byte, the finest possible cut.
  for (char c : body) bytes.emplace_back(1, c);
  ParseRun run;
  EXPECT_EQ(run.feed(AiProvider::OpenAiCompatible, bytes), (std::vector<std::string>{"h\xC3\xA9", "end"}));
}

// message_start and ping events send nothing. A line of only spaces before CR LF ends an event
// just as an empty line does. The last event, with no blank line after it, is still sent once the
// body ends. Splits go in steps of 7 bytes.
TEST(AnswerParser, AnthropicEventsEndAtBlankLinesOrAtTheEndOfTheBody) {
  const std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\"}\n\n"
      "event: content_block_delta\r\n"
      "data: "
      "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\r\n"
      "   \r\n"
      "event: ping\ndata: {\"type\": \"ping\"}\n\n"
      "event: content_block_delta\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\" there\"}}\n";
  for (size_t split = 0; split <= body.size(); split += 7) {
    ParseRun run;
    EXPECT_EQ(run.feed(AiProvider::Anthropic, {body.substr(0, split), body.substr(split)}),
              (std::vector<std::string>{"Hi", " there"}))
        << split;
  }
}

// The first event has no closing blank line yet when the flag is set. The event begun after the
// flag sends nothing, yet flush_events still sends "kept". The second half sets the flag before
// any feed, so nothing is sent while every step still succeeds.
TEST(AnswerParser, ASetFlagDropsLinesButNotTheLastPendingEvent) {
  ParseRun run;
  std::atomic<bool>& cancel = run.cancel;
  AnswerParser parser(AiProvider::Anthropic, cancel, [&](std::string_view text) -> Result<void> {
    run.sent.emplace_back(text);
    return {};
  });
  ASSERT_TRUE(parser
                  .feed("event: content_block_delta\n"
                        "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"kept\"}}\n")
                  .ok());
  cancel = true;
  ASSERT_TRUE(parser.feed("\nevent: content_block_delta\n").ok());  // dropped
  ASSERT_TRUE(parser.flush_events().ok());
  EXPECT_EQ(run.sent, std::vector<std::string>{"kept"});

  ParseRun openai;
  openai.cancel = true;
  EXPECT_TRUE(
      openai
          .feed(AiProvider::OpenAiCompatible, {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n",
                                               "data: {\"choices\":[{\"delta\":{\"content\":\"y\"}}]}"})
          .empty());
}

// The send callback fails on its first call. feed returns that error's text, and the second line
// is never sent, so sends stays 1.
TEST(AnswerParser, AFailedSendStopsAtOnce) {
  std::atomic<bool> cancel{false};
  int sends = 0;
  AnswerParser parser(AiProvider::OpenAiCompatible, cancel, [&](std::string_view) -> Result<void> {
    ++sends;
    return fail(AppError::message("gone"));
  });
  auto fed = parser.feed(
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n");
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error().text(), "gone");
  EXPECT_EQ(sends, 1);
}

}  // namespace
}  // namespace quorvex::ai

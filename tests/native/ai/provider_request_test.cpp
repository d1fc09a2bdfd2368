/*
 * Tests the request pieces a chat stream is built from: which provider an endpoint picks, the URL
 * joined from endpoint and provider path, the JSON body and the headers per provider, and how the
 * page's messages argument becomes AiChatMessage records. choose_provider feeds provider_path and
 * chat_request_body, and chat_request joins all of them into one POST. read_chat_messages either
 * returns every record or one error whose text is compared exactly.
 */
#include "commands/ai/provider_request.h"

#include <gtest/gtest.h>

#include "support/json/invocation_json.h"

namespace quorvex::ai {
namespace {

using nlohmann::json;

// Only a run of "claude" or "anthropic" in any letter case picks AiProvider::Anthropic, so
// "cla.ude" does not. Trailing slashes are trimmed before the path is added, and nothing else
// changes: a query string stays in front of the path, and a path already ending in
// chat/completions gets it twice. An empty endpoint yields the bare path.
TEST(ProviderChoice, ChoosesByTheLowerCasedEndpointAndBuildsTheUrl) {
  struct Case {
    const char* endpoint;
    AiProvider provider;
    const char* url;
  } cases[] = {
      {"https://api.openai.com/v1", AiProvider::OpenAiCompatible,
       "https://api.openai.com/v1/chat/completions"},
      {"https://api.anthropic.com/v1/", AiProvider::Anthropic, "https://api.anthropic.com/v1/messages"},
      {"https://gw.example/ClAuDe/v1/", AiProvider::Anthropic, "https://gw.example/ClAuDe/v1/messages"},
      {"https://ANTHROPIC.example", AiProvider::Anthropic, "https://ANTHROPIC.example/messages"},
      {"https://gw.example/v1///", AiProvider::OpenAiCompatible, "https://gw.example/v1/chat/completions"},
      {"https://gw.example/v1/chat/completions", AiProvider::OpenAiCompatible,
       "https://gw.example/v1/chat/completions/chat/completions"},
      {"https://gw.example/v1?key=1", AiProvider::OpenAiCompatible,
       "https://gw.example/v1?key=1/chat/completions"},
      {"https://cla.ude.example", AiProvider::OpenAiCompatible, "https://cla.ude.example/chat/completions"},
      {"", AiProvider::OpenAiCompatible, "/chat/completions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_provider(c.endpoint), c.provider) << c.endpoint;
    EXPECT_EQ(chat_endpoint_url(c.endpoint, provider_path(c.provider)), c.url) << c.endpoint;
  }
}

// Only the exact role "system" is taken out; "System" stays a message. Only non-empty contents are
// joined with a blank line, so the example gives "A\n\nB". max_tokens is always 8192 here, and
// keys come out in sorted order.
TEST(ProviderRequest, AnthropicTakesOutSystemMessagesAndJoinsTheirContent) {
  std::vector<AiChatMessage> messages = {
      {"system", "A"}, {"system", ""}, {"user", "hi"}, {"System", "kept"}, {"system", "B"}};
  EXPECT_EQ(
      chat_request_body(AiProvider::Anthropic, "claude-x", messages),
      R"({"max_tokens":8192,"messages":[{"content":"hi","role":"user"},{"content":"kept","role":"System"}],)"
      R"("model":"claude-x","stream":true,"system":"A\n\nB"})");
  // When every system content is empty, the body has no "system" key at all.
  EXPECT_EQ(chat_request_body(AiProvider::Anthropic, "m", {{"system", ""}, {"user", "q"}}),
            R"({"max_tokens":8192,"messages":[{"content":"q","role":"user"}],"model":"m","stream":true})");
  // AiProvider::OpenAiCompatible keeps every message in order, including the empty system one, and
  // sends no max_tokens.
  EXPECT_EQ(
      chat_request_body(AiProvider::OpenAiCompatible, "gpt", messages),
      R"({"messages":[{"content":"A","role":"system"},{"content":"","role":"system"},)"
      R"({"content":"hi","role":"user"},{"content":"kept","role":"System"},{"content":"B","role":"system"}],)"
      R"("model":"gpt","stream":true})");
  // Escaped only as JSON requires; non-ASCII passes as UTF-8.
  EXPECT_EQ(chat_request_body(AiProvider::OpenAiCompatible, "m", {{"user", "\"é\"\n\t\x01"}}),
            "{\"messages\":[{\"content\":\"\\\"é\\\"\\n\\t\\u0001\",\"role\":\"user\"}],\"model\":\"m\","
            "\"stream\":true}");
}

// Each provider gets its own header names and letter case, and the key goes only into a header,
// never into the body.
TEST(ProviderRequest, HeadersPerProviderCarryTheKeyOnlyThere) {
  auto openai = chat_request(AiProvider::OpenAiCompatible, "http://h/v1", "sk-1", "m", {{"user", "q"}});
  EXPECT_EQ(openai.method, "POST");
  EXPECT_EQ(openai.headers, (decltype(openai.headers){{"Authorization", "Bearer sk-1"},
                                                      {"Content-Type", "application/json"}}));
  // An empty message list still builds a request; the endpoint's trailing slash is trimmed before
  // "messages".
  auto anthropic = chat_request(AiProvider::Anthropic, "http://claude/", "sk-2", "m", {});
  EXPECT_EQ(anthropic.url, "http://claude/messages");
  EXPECT_EQ(anthropic.headers, (decltype(anthropic.headers){{"x-api-key", "sk-2"},
                                                            {"anthropic-version", "2023-06-01"},
                                                            {"content-type", "application/json"}}));
  EXPECT_EQ(anthropic.body->find("sk-2"), std::string::npos);
}

// The messages argument as the page's invocation delivers it.
json messages_arg(const std::string& value) {
  // Wraps the value in a whole invocation so it passes through parse_invocation_json as a real
  // call would; only args.messages is returned.
  return parse_invocation_json(R"({"key":"k","cmd":"ai_stream_chat","args":{"messages":)" + value + "}}", 1)
      .at("args")
      .at("messages");
}

// A message is an object with role and content (unknown keys are ignored) or a two-element array
// [role, content]; an empty list is accepted.
TEST(ReadChatMessages, ReadsObjectsAndPairsAndNamesWhatIsWrong) {
  auto ok = read_chat_messages(messages_arg(R"([{"role":"user","content":"hi","id":7},["assistant",""]])"));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].role, "user");
  EXPECT_EQ((*ok)[0].content, "hi");
  EXPECT_EQ((*ok)[1].role, "assistant");
  EXPECT_EQ((*ok)[1].content, "");
  EXPECT_TRUE(read_chat_messages(json::array()).ok());
  // A key the record does not know may come twice.
  auto extra = read_chat_messages(messages_arg(R"([{"id":1,"role":"user","id":2,"content":"hi"}])"));
  ASSERT_TRUE(extra.ok()) << extra.error().text();
  EXPECT_EQ((*extra)[0].content, "hi");

  // The last six cases fix the read order. {"content":"x","role":[]} fails on role, so role is
  // read first. In {"content":5,"role":"user","role":"user"} the bad content comes before the
  // repeat, so that error wins. In {"role":"user","role":5,"content":5} the repeat comes before
  // any bad type. An unknown key that repeats is still an error inside an object whose known key
  // also repeats.
  struct Case {
    const char* value;
    const char* error;
  } cases[] = {
      {R"([{"role":"user"}])", "missing field `content`"},
      {R"([{"content":"x"}])", "missing field `role`"},
      {R"([["user"]])", "invalid length 1, expected struct AiChatMessage with 2 elements"},
      {R"([[]])", "invalid length 0, expected struct AiChatMessage with 2 elements"},
      {R"([["user","hi","x"]])", "invalid length 3, expected fewer elements in array"},
      {R"([["user",5]])", "invalid type: integer `5`, expected a string"},
      {R"([{"role":null,"content":"x"}])", "invalid type: unit value, expected a string"},
      {R"(["hi"])", "invalid type: string \"hi\", expected struct AiChatMessage"},
      {R"([true])", "invalid type: boolean `true`, expected struct AiChatMessage"},
      {R"({"role":"user","content":"x"})", "invalid type: map, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
      {"null", "invalid type: unit value, expected a sequence"},
      // Fields are read in the record's order, or as they came when one repeats.
      {R"([{"content":5,"role":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"content":"x","role":[]}])", "invalid type: sequence, expected a string"},
      {R"([{"role":"user","role":"system","content":"x"}])", "duplicate field `role`"},
      {R"([{"role":"user","content":"x","content":{"a":{"b":1}}}])", "duplicate field `content`"},
      {R"([{"content":5,"role":"user","role":"user"}])", "invalid type: integer `5`, expected a string"},
      {R"([{"role":"user","role":5,"content":5}])", "duplicate field `role`"},
      {R"([{"role":{"r":1,"r":2},"content":"x","role":"u"}])", "invalid type: map, expected a string"},
      {R"([{"role":"u","content":"x"},{"id":1,"content":"y","role":"u","content":"z"}])",
       "duplicate field `content`"},
  };
  // Each case must fail, and its text must match exactly, so the wording is part of what callers
  // get.
  for (const auto& c : cases) {
    auto read = read_chat_messages(messages_arg(c.value));
    ASSERT_FALSE(read.ok()) << c.value;
    EXPECT_EQ(read.error().text(), c.error) << c.value;
  }
}

}  // namespace
}  // namespace quorvex::ai

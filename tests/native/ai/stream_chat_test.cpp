/*
 * Runs ai_stream_chat end to end against a local RawServer and checks, through RecordingChannel,
 * the exact events it sends: one delta per text piece, then one done or one error. Each call posts
 * to the endpoint's provider path, reads the chunked event stream and ends on its own, on an
 * error, on a refused send, or when ai_stream_abort sets the flag the stream installed in
 * AiStreamCancel. Streams that must be stopped run on another thread through start_stream or
 * std::async, while Gate holds the server at a chosen point. Most cases then expect
 * has_installed() false, since the stream removes its own flag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "commands/ai/ai_commands.h"
#include "http/raw_server.h"

namespace quorvex::ai {
namespace {

using quorvex::testing::Gate;
using quorvex::testing::RawConnection;
using quorvex::testing::RawRequest;
using quorvex::testing::RawServer;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-secret-key";

// Records what a stream sends; refuses every message from `refuse_from` on.
class RecordingChannel : public ChannelSender {
 public:
  // The default SIZE_MAX means no message is ever refused.
  explicit RecordingChannel(size_t refuse_from = SIZE_MAX) : refuse_from_(refuse_from) {}
  // Every call is recorded in attempts_, but only calls up to number refuse_from_ are accepted:
  // with refuse_from_ 1 the first is accepted and the second refused. Notifying on every call
  // wakes wait_for.
  bool send(std::string json) override {
    std::lock_guard lock(mutex_);
    attempts_.push_back(json);
    bool accepted = attempts_.size() <= refuse_from_;
    if (accepted) delivered_.push_back(std::move(json));
    changed_.notify_all();
    return accepted;
  }
  // Returns a copy under the lock, since the stream's thread may still be sending.
  std::vector<std::string> delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  std::vector<std::string> attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  // Counts only delivered messages, so refused attempts never satisfy a wait.
  void wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return delivered_.size() >= n; });
  }

 private:
  size_t refuse_from_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> attempts_;
  std::vector<std::string> delivered_;
};

// One OpenAI-compatible event line, ended by a blank line; the text is JSON-encoded by the library
// so quotes and bytes are escaped as on the wire.
std::string openai_line(const std::string& text) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" + nlohmann::json(text).dump() +
         "}}]}\n\n";
}
// The delta event the channel is expected to receive for a piece of text.
std::string delta(const std::string& text) {
  return R"({"kind":"delta","text":)" + nlohmann::json(text).dump() + "}";
}
const std::string kDone = R"({"kind":"done"})";
std::string error_event(const std::string& message) {
  return R"({"kind":"error","message":)" + nlohmann::json(message).dump() + "}";
}

const std::vector<AiChatMessage> kMessages = {{"system", "be brief"}, {"user", "hi"}};

// Runs a stream on its own thread, as the runtime's worker would.
std::future<void> start_stream(const std::shared_ptr<RecordingChannel>& channel, AiStreamCancel& cancel,
                               const std::string& endpoint) {
  // Captures the channel by value so the shared_ptr outlives the test's copy, but cancel by
  // reference, so the caller must keep cancel alive until the future is ready.
  return std::async(std::launch::async,
                    [=, &cancel] { ai_stream_chat(channel, cancel, endpoint, kKey, "model-1", kMessages); });
}

// The OpenAI-compatible body mixes a three-byte character split across chunks, a CRLF line, a ":
// ping" comment, a "[DONE]" line and a final line with no newline at all; the "!" after "[DONE]"
// is still delivered. The Anthropic body ignores message_start, splits an event across chunks and
// ends an event with one newline.
TEST(AiStreamChat, RelaysEachPieceThenDoneForBothProviders) {
  struct Case {
    const char* path;  // the endpoint's own path; it picks the provider
    std::vector<std::string> chunks;
    const char* request_path;
  } cases[] = {
      {"/v1/",
       {openai_line("Hel"), "data: {\"choices\":[{\"delta\":{\"content\":\"lo \xE4", "\xB8\x96\"}}]}\r\n",
        ": ping\n", "data: [DONE]\n", openai_line("!").substr(0, openai_line("!").size() - 2)},
       "/v1/chat/completions"},
      {"/claude/v1",
       {"event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
        "event: content_block_delta\ndata: "
        "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hel\"}}\n\n",
        "event: content_block_delta\r\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"lo \xE4",
        "\xB8\x96\"}}\r\n\r\nevent: content_block_delta\n",
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"!\"}}\n"},
       "/claude/v1/messages"},
  };
  // Each body also once behind a byte order mark, split across chunks, right
  // before the first piece's event.
  for (const auto& [c, bom] :
       {std::pair{cases[0], false}, {cases[0], true}, {cases[1], false}, {cases[1], true}}) {
    auto chunks = c.chunks;
    // With a byte order mark, the message_start chunk is dropped so the mark sits right before the
    // first content event.
    if (bom && chunks.front().starts_with("event: message_start")) chunks.erase(chunks.begin());
    // The mark's three bytes are split across two chunks.
    if (bom) chunks.insert(chunks.begin(), {"\xEF\xBB", "\xBF"});
    RawServer server([&](RawConnection& conn, const RawRequest&) {
      conn.start_chunked();
      for (const auto& chunk : chunks) conn.chunk(chunk);
      conn.end_chunks();
    });
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    ai_stream_chat(channel, cancel, server.url(c.path), kKey, "model-1", kMessages);
    EXPECT_EQ(channel->delivered(),
              (std::vector<std::string>{delta("Hel"), delta("lo \xE4\xB8\x96"), delta("!"), kDone}))
        << c.path << (bom ? " behind a byte order mark" : "");
    // The stream has removed its flag again when it returns.
    EXPECT_FALSE(cancel.has_installed());
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, c.request_path);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
}

// The message is the provider's label, the status with the reason phrase from the client's own
// table and the whole body. The server's "Whatever" is not used: 529 shows "<unknown status
// code>". The invalid byte 0xFF becomes the UTF-8 replacement character.
TEST(AiStreamChat, AnErrorStatusReportsTheBodyWhole) {
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {"/v1", 401, "denied", "OpenAI 兼容接口错误 401 Unauthorized: denied"},
      {"/anthropic", 529, "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\xFF",
       "Anthropic 接口错误 529 <unknown status code>: "
       "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n"
       "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    RawServer server(
        [&](RawConnection& conn, const RawRequest&) { conn.respond(c.status, "Whatever", c.body); });
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    ai_stream_chat(channel, cancel, server.url(c.path), kKey, "m", kMessages);
    EXPECT_EQ(channel->delivered(), std::vector<std::string>{error_event(c.message)});
  }
}

// Covers an error object inside a 200 stream, finish_reason "length" or "content_filter",
// stop_reason "max_tokens", and a last Anthropic error event with no blank line. Each ends with an
// error naming "200 OK" and the data line that told it.
TEST(AiStreamChat, AnAnswerTheProviderLeftUnfinishedEndsWithAnErrorNotDone) {
  // What arrived before stays delivered; the end says the answer is not whole.
  const std::string openai_error = R"({"error":{"message":"overloaded","type":"server_error"}})";
  const std::string anthropic_error =
      R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  struct Case {
    const char* path;
    std::vector<std::string> chunks;
    std::string message;
  } cases[] = {
      {"/v1",
       {openai_line("Hel"), "data: " + openai_error + "\n", openai_line("lo"), "data: [DONE]\n"},
       "OpenAI 兼容接口错误 200 OK: " + openai_error},
      {"/anthropic",
       {"event: content_block_delta\ndata: "
        "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hel\"}}\n\n",
        "event: content_block_delta\ndata: "
        "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"lo\"}}\n\n",
        "event: error\ndata: " + anthropic_error + "\n\n"},
       "Anthropic 接口错误 200 OK: " + anthropic_error},
      {"/v1",
       {openai_line("Hel"), "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n",
        "data: [DONE]\n"},
       "OpenAI 兼容接口错误 200 OK: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}"},
      // The limit told on the line of the last piece, or beside an empty one.
      {"/v1",
       {openai_line("Hel"),
        "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"},\"finish_reason\":\"length\"}]}\n",
        "data: [DONE]\n"},
       "OpenAI 兼容接口错误 200 OK: "
       "{\"choices\":[{\"delta\":{\"content\":\"lo\"},\"finish_reason\":\"length\"}]}"},
      {"/v1",
       {openai_line("Hel"),
        "data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"length\"}]}\n"},
       "OpenAI 兼容接口错误 200 OK: "
       "{\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"length\"}]}"},
      // Cut by the provider's filter, told beside the last piece.
      {"/v1",
       {openai_line("Hel"),
        "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"},\"finish_reason\":\"content_filter\"}]}\n"},
       "OpenAI 兼容接口错误 200 OK: "
       "{\"choices\":[{\"delta\":{\"content\":\"lo\"},\"finish_reason\":\"content_filter\"}]}"},
      {"/anthropic",
       {"event: content_block_delta\ndata: "
        "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hel\"}}\n\n",
        "event: message_delta\ndata: "
        "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n",
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"},
       "Anthropic 接口错误 200 OK: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}"},
      // The last event needs no blank line after it.
      {"/anthropic",
       {"event: error\r\ndata: " + anthropic_error},
       "Anthropic 接口错误 200 OK: " + anthropic_error},
  };
  for (const auto& c : cases) {
    RawServer server([&](RawConnection& conn, const RawRequest&) {
      conn.start_chunked();
      for (const auto& chunk : c.chunks) conn.chunk(chunk);
      conn.end_chunks();
    });
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    ai_stream_chat(channel, cancel, server.url(c.path), kKey, "m", kMessages);
    auto delivered = channel->delivered();
    ASSERT_FALSE(delivered.empty()) << c.path;
    // The error must be last, and only deltas may come before it.
    EXPECT_EQ(delivered.back(), error_event(c.message)) << c.path;
    delivered.pop_back();
    for (const auto& event : delivered) EXPECT_THAT(event, ::testing::StartsWith(R"({"kind":"delta")"));
  }
}

// A 200 body that is not an event stream is reported as an error with the body, while an event
// stream with no text still ends with done.
TEST(AiStreamChat, ABodyThatIsNoEventStreamEndsWithAnErrorNamingWhatCameBack) {
  const std::string completion =
      R"({"id":"c1","object":"chat.completion","choices":[{"message":{"role":"assistant","content":"Hi"}}]})";
  const std::string anthropic_error = R"({"type":"error","error":{"type":"overloaded_error"}})";
  // Only the start of a long body is shown, cut before a character that does not fit whole.
  const std::string long_body = std::string(4095, 'a') + "\xC3\xA9" + std::string(5000, 'z');
  struct Case {
    const char* path;
    std::string body;
    std::vector<std::string> events;
  } cases[] = {
      {"/v1", completion + "\n", {error_event("OpenAI 兼容接口错误 200 OK: " + completion)}},
      {"/anthropic", anthropic_error, {error_event("Anthropic 接口错误 200 OK: " + anthropic_error)}},
      {"/v1", long_body, {error_event("OpenAI 兼容接口错误 200 OK: " + std::string(4095, 'a') + "…")}},
      {"/v1", "", {error_event("OpenAI 兼容接口错误 200 OK: ")}},
      // An event stream that carried no text is no such body.
      {"/v1", ": ping\ndata: [DONE]\n", {kDone}},
      {"/anthropic", "event: message_start\ndata: {\"type\":\"message_start\"}\n\n", {kDone}},
  };
  for (const auto& c : cases) {
    RawServer server([&](RawConnection& conn, const RawRequest&) { conn.respond(200, "OK", c.body); });
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    ai_stream_chat(channel, cancel, server.url(c.path), kKey, "m", kMessages);
    EXPECT_EQ(channel->delivered(), c.events) << c.path << " " << c.body.substr(0, 40);
  }
}

// Transport failures keep only the client's message, which names the URL but never the key, and
// leave no flag behind.
TEST(AiStreamChat, TransportFailuresAreErrorEventsWithoutTheKey) {
  std::string gone_base;
  {
    // The server exists only for this statement, so a request to its address then fails to send.
    gone_base = RawServer([](RawConnection&, const RawRequest&) {}).base();
  }
  RawServer dropping([](RawConnection& conn, const RawRequest&) {
    conn.start_chunked();
    conn.chunk(openai_line("part"));
    // The chunk header promises 0x40 = 64 bytes but only 5 follow, so the delta already read stays
    // and the body error comes after it.
    conn.write("40\r\nshort");  // the connection closes inside a chunk
  });
  RawServer silent([](RawConnection&, const RawRequest&) {});  // closes without a head
  struct Case {
    std::string endpoint;
    std::vector<std::string> events;
  } cases[] = {
      {"", {error_event("builder error")}},
      {"ftp://127.0.0.1/v1", {error_event("builder error")}},
      {"not a url", {error_event("builder error")}},
      {gone_base + "/v1",
       {error_event("error sending request for url (" + gone_base + "/v1/chat/completions)")}},
      {silent.url("/v1"),
       {error_event("error sending request for url (" + silent.url("/v1/chat/completions") + ")")}},
      {dropping.url("/v1"), {delta("part"), error_event("request or response body error")}},
  };
  for (const auto& c : cases) {
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    ai_stream_chat(channel, cancel, c.endpoint, kKey, "m", kMessages);
    auto events = channel->delivered();
    EXPECT_EQ(events, c.events) << c.endpoint;
    for (const auto& event : events) EXPECT_EQ(event.find(kKey), std::string::npos);
    EXPECT_FALSE(cancel.has_installed());
  }
}

// After an abort, the stream stops at the next chunk it receives and ends with done, not error.
// "two" arrives after the abort, so it is not delivered, and "three" is never awaited.
TEST(AiStreamChat, AbortEndsTheStreamAtTheNextChunkWithDone) {
  Gate next, rest;
  RawServer server([&](RawConnection& conn, const RawRequest&) {
    conn.start_chunked();
    conn.chunk(openai_line("one"));
    next.wait();
    conn.chunk(openai_line("two"));
    rest.wait();  // the stopped stream must not wait for this
    conn.chunk(openai_line("three"));
    conn.end_chunks();
  });
  auto channel = std::make_shared<RecordingChannel>();
  AiStreamCancel cancel;
  auto stream = start_stream(channel, cancel, server.url("/v1"));
  channel->wait_for(1);
  ai_stream_abort(cancel);
  // Abort only sets the flag; the slot is emptied by the stream as it ends.
  EXPECT_TRUE(cancel.has_installed());  // the stream empties the slot itself
  next.open();
  // Bounded wait so a stream that ignores the abort fails the test instead of hanging it; rest
  // opens afterwards so the server can finish.
  bool ended = stream.wait_for(10s) == std::future_status::ready;
  rest.open();
  stream.get();
  EXPECT_TRUE(ended) << "the stream did not stop at the chunk after the abort";
  EXPECT_EQ(channel->delivered(), (std::vector<std::string>{delta("one"), kDone}));
  EXPECT_FALSE(cancel.has_installed());

  // With no stream running, abort leaves the slot empty.
  ai_stream_abort(cancel);  // nothing running: no effect
  EXPECT_FALSE(cancel.has_installed());
}

// Aborting before the answer's head still reports an error status as an error, while a successful
// head ends the stream with done and its first chunk is not delivered.
TEST(AiStreamChat, AStopBeforeTheAnswerStillReportsItsFailure) {
  // The server answers a second after the stream has been stopped, while the
  // stopped stream still waits for its answer.
  const std::string anthropic_delta =
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"x\"}}\n\n";
  struct Case {
    const char* path;
    std::function<void(RawConnection&)> answer;
    std::vector<std::string> events;
  } cases[] = {
      {"/v1",
       [](RawConnection& conn) { conn.respond(401, "Unauthorized", "denied"); },
       {error_event("OpenAI 兼容接口错误 401 Unauthorized: denied")}},
      {"/anthropic",
       [](RawConnection& conn) { conn.respond(403, "Forbidden", "no"); },
       {error_event("Anthropic 接口错误 403 Forbidden: no")}},
      // A successful answer ends at its first chunk, unread.
      {"/v1",
       [](RawConnection& conn) {
         conn.start_chunked();
         conn.chunk(openai_line("late"));
         conn.end_chunks();
       },
       {kDone}},
      {"/anthropic",
       [&](RawConnection& conn) {
         conn.start_chunked();
         conn.chunk(anthropic_delta);
         conn.end_chunks();
       },
       {kDone}},
  };
  for (const auto& c : cases) {
    Gate stopped;
    RawServer server([&](RawConnection& conn, const RawRequest&) {
      // The server answers only after the abort, and a second later, so the head arrives while the
      // stream is already stopped.
      stopped.wait();
      std::this_thread::sleep_for(1s);
      c.answer(conn);
    });
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    auto stream = start_stream(channel, cancel, server.url(c.path));
    // Ensures the request has reached the server before the abort, so the stream is waiting for
    // the head.
    server.wait_for_requests(1);
    ai_stream_abort(cancel);
    stopped.open();
    stream.get();
    EXPECT_EQ(channel->delivered(), c.events) << c.path;
    EXPECT_FALSE(cancel.has_installed());
  }
}

// A stopped stream must return even when the server never sends more. Partial data with no newline
// is dropped, but an event whose lines all came is still delivered without its blank line.
TEST(AiStreamChat, AStoppedStreamGivesItsWorkerBackWhileItsServerIsSilent) {
  const std::string event_a =
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"A\"}}\n\n";
  // The lines of event B arrive, its blank line never does.
  const std::string lines_b =
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"B\"}}\n";
  struct Case {
    const char* path;
    bool head;  // the server sends a successful head and a first chunk, then nothing
    std::string first_chunk;
    std::vector<std::string> events;
  } cases[] = {
      {"/v1", false, "", {kDone}},
      {"/v1", true, openai_line("one") + "data: {\"choices\"", {delta("one"), kDone}},
      // The event whose lines had come is still told.
      {"/anthropic", true, event_a + lines_b, {delta("A"), delta("B"), kDone}},
  };
  for (const auto& c : cases) {
    Gate release;
    RawServer server([&](RawConnection& conn, const RawRequest&) {
      if (c.head) {
        conn.start_chunked();
        conn.chunk(c.first_chunk);
      }
      release.wait();
    });
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    auto stream = start_stream(channel, cancel, server.url(c.path));
    server.wait_for_requests(1);
    if (c.head) channel->wait_for(1);
    // Before the abort, a silent server keeps the stream waiting.
    EXPECT_EQ(stream.wait_for(300ms), std::future_status::timeout);  // nothing stops it but a stop
    ai_stream_abort(cancel);
    // Before the answer's head the stream waits a few seconds for it, then
    // comes back however long the server stays silent.
    bool ended = stream.wait_for(60s) == std::future_status::ready;
    release.open();
    stream.get();
    EXPECT_TRUE(ended) << c.path;
    EXPECT_EQ(channel->delivered(), c.events) << c.path;
    EXPECT_FALSE(cancel.has_installed());
  }
}

// Redirects 301, 302, 307 and 308 are followed to another host, whose 401 is reported; 300 and 399
// are not followed and report their own status with the "move" body. A followed request must carry
// neither key header nor the key in any header value.
TEST(AiStreamChat, CredentialsAndNotesStayWithTheEndpointsHost) {
  RawServer other([](RawConnection& conn, const RawRequest&) { conn.respond(401, "Unauthorized", "who"); },
                  true, "127.0.0.2");
  struct Case {
    const char* path;
    int status;
    bool followed;
  } cases[] = {
      {"/v1/", 300, false},       {"/v1/", 399, false},        {"/v1/", 302, true},
      {"/v1/", 307, true},        {"/anthropic/", 300, false}, {"/anthropic/", 399, false},
      {"/anthropic/", 301, true}, {"/anthropic/", 308, true},
  };
  for (const auto& c : cases) {
    RawServer server([&](RawConnection& conn, const RawRequest& request) {
      conn.write("HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: " + other.url(request.target) +
                 "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nmove");
    });
    size_t before = other.requests().size();
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    ai_stream_chat(channel, cancel, server.url(c.path), kKey, "m", kMessages);
    // The label depends on the provider the path picked.
    std::string label = std::string(c.path) == "/v1/" ? "OpenAI 兼容接口错误 " : "Anthropic 接口错误 ";
    std::string expected = c.followed ? label + "401 Unauthorized: who"
                                      : label + std::to_string(c.status) + " " +
                                            (c.status == 300 ? "Multiple Choices" : "<unknown status code>") +
                                            ": move";
    EXPECT_EQ(channel->delivered(), std::vector<std::string>{error_event(expected)}) << c.path << c.status;
    auto seen = other.requests();
    // The second server's count grows by exactly one only when the redirect was followed.
    ASSERT_EQ(seen.size(), before + (c.followed ? 1 : 0)) << c.path << c.status;
    for (size_t i = before; i < seen.size(); ++i) {
      EXPECT_FALSE(seen[i].has_header("Authorization")) << c.path << c.status;
      EXPECT_FALSE(seen[i].has_header("x-api-key")) << c.path << c.status;
      for (const auto& [name, value] : seen[i].headers) EXPECT_EQ(value.find(kKey), std::string::npos);
    }
  }
}

// Oversized answers end with bounded memory. An error body keeps 16383 bytes, since the two-byte
// character would not fit whole, followed by "…". When a three-byte character starts at byte 16382
// and is split across chunks, 16382 bytes are kept. A line over 1048576 bytes ends the stream with
// a decoding error after the delta that came first.
TEST(AiStreamChat, AnswersPastTheirBoundsEndWithoutGrowingTheBuffer) {
  const std::string huge(3 * 1024 * 1024, 'x');
  struct Case {
    const char* path;
    std::function<void(RawConnection&)> answer;
    std::vector<std::string> events;
  } cases[] = {
      // Only the start of an error body is kept, cut before a character that would not fit.
      {"/v1",
       [&](RawConnection& conn) {
         conn.respond(500, "Internal Server Error", std::string(16383, 'e') + "é" + huge);
       },
       {error_event("OpenAI 兼容接口错误 500 Internal Server Error: " + std::string(16383, 'e') + "…")}},
      // The same when the character is split between two chunks.
      {"/v1",
       [&](RawConnection& conn) {
         conn.start_chunked(500, "Internal Server Error", "text/plain");
         conn.chunk(std::string(16382, 'e') + "\xE4");
         conn.chunk("\xB8\x96" + huge);
         conn.end_chunks();
       },
       {error_event("OpenAI 兼容接口错误 500 Internal Server Error: " + std::string(16382, 'e') + "…")}},
      {"/v1",
       [&](RawConnection& conn) {
         conn.start_chunked();
         conn.chunk(openai_line("before"));
         // 3 MiB with no newline in 64 KiB chunks, so one line grows past the 1048576-byte limit.
         for (size_t at = 0; at < huge.size(); at += 65536) conn.chunk(huge.substr(at, 65536));
         conn.end_chunks();
       },
       {delta("before"),
        error_event(
            "error decoding response body: a line of the event stream is longer than 1048576 bytes")}},
      // An event of endless data lines keeps only its last.
      {"/anthropic",
       [&](RawConnection& conn) {
         conn.start_chunked();
         std::string filler = "data: " + std::string(1000, 'd') + "\n";
         std::string block;
         // 64 chunks of 64 lines of about 1007 bytes give roughly 4 MB of data lines in one event.
         // Only the last data line is kept, so the final event's JSON parses alone.
         for (int i = 0; i < 64; ++i) block += filler;
         for (int i = 0; i < 64; ++i) conn.chunk(block);
         conn.chunk(
             "event: content_block_delta\ndata: "
             "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"end\"}}\n\n");
         conn.end_chunks();
       },
       {delta("end"), kDone}},
  };
  for (const auto& c : cases) {
    RawServer server([&](RawConnection& conn, const RawRequest&) { c.answer(conn); });
    auto channel = std::make_shared<RecordingChannel>();
    AiStreamCancel cancel;
    ai_stream_chat(channel, cancel, server.url(c.path), kKey, "m", kMessages);
    EXPECT_EQ(channel->delivered(), c.events) << c.path;
  }
}

// Starting a second stream on the same AiStreamCancel stops the first at its next chunk with done,
// and leaves the second stream's flag installed, so a later abort reaches the second stream.
TEST(AiStreamChat, ASecondStreamStopsTheFirstAndKeepsTheSlot) {
  Gate a_next, b_next;
  RawServer server([&](RawConnection& conn, const RawRequest& request) {
    // The server tells the two streams apart by their request bodies.
    bool is_a = request.body.find("\"content\":\"A\"") != std::string::npos;
    conn.start_chunked();
    conn.chunk(openai_line(is_a ? "a1" : "b1"));
    (is_a ? a_next : b_next).wait();
    conn.chunk(openai_line(is_a ? "a2" : "b2"));
    if (!is_a) b_next.wait();
    conn.end_chunks();
  });
  AiStreamCancel cancel;
  auto a_channel = std::make_shared<RecordingChannel>();
  auto b_channel = std::make_shared<RecordingChannel>();
  auto a = std::async(std::launch::async, [&] {
    ai_stream_chat(a_channel, cancel, server.url("/v1"), kKey, "m", {{"user", "A"}});
  });
  // A's first delta shows its flag is installed before B starts.
  a_channel->wait_for(1);
  auto b = std::async(std::launch::async, [&] {
    ai_stream_chat(b_channel, cancel, server.url("/v1"), kKey, "m", {{"user", "B"}});
  });
  b_channel->wait_for(1);
  a_next.open();
  a.get();
  EXPECT_EQ(a_channel->delivered(), (std::vector<std::string>{delta("a1"), kDone}));
  EXPECT_TRUE(cancel.has_installed());  // B's flag stays

  b_channel->wait_for(1);
  ai_stream_abort(cancel);  // reaches B
  b_next.open();
  b.get();
  EXPECT_EQ(b_channel->delivered(), (std::vector<std::string>{delta("b1"), kDone}));
  EXPECT_FALSE(cancel.has_installed());
}

// With refuse_from 1, "one" is accepted and "two" refused, which ends the stream, so "three" is
// never tried. The final error is attempted once even though it is refused too, giving exactly
// three attempts.
TEST(AiStreamChat, ARefusedDeltaEndsTheStreamAndTheFinalErrorIsTriedOnce) {
  RawServer server([&](RawConnection& conn, const RawRequest&) {
    conn.start_chunked();
    conn.chunk(openai_line("one") + openai_line("two"));
    conn.chunk(openai_line("three"));
    conn.end_chunks();
  });
  auto channel = std::make_shared<RecordingChannel>(1);
  AiStreamCancel cancel;
  ai_stream_chat(channel, cancel, server.url("/v1"), kKey, "m", kMessages);
  auto attempts = channel->attempts();
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[0], delta("one"));
  EXPECT_EQ(attempts[1], delta("two"));
  EXPECT_THAT(attempts[2], ::testing::StartsWith(R"({"kind":"error","message":)"));
  EXPECT_FALSE(cancel.has_installed());
}

}  // namespace
}  // namespace quorvex::ai

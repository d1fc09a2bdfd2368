// Server-sent event bodies of both providers, cut into lines as the bytes
// arrive and parsed into pieces of answer text. Lines are cut by bytes
// before decoding, so a character split across chunks arrives whole.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/ai/provider_request.h"
#include "foundation/result.h"

namespace quorvex::ai {

// The longest line an event stream may send. A provider's line is one JSON
// object of a piece of text, rarely more than a few kilobytes; a longer one
// ends the stream with an error rather than growing the buffer without end.
inline constexpr size_t kMaxEventLineBytes = 1024 * 1024;

// Collects bytes and hands out complete lines (without the line feed).
class LineBuffer {
 public:
  // Calls on_line(bytes) for each complete line; stops early, keeping
  // nothing more, when on_line returns false or a line is longer than
  // kMaxEventLineBytes (overflowed() then). Returns false then.
  template <class OnLine>
  bool feed(std::string_view chunk, OnLine&& on_line);
  // The bytes after the last line feed (emptying the buffer).
  std::string take_rest() { return std::exchange(partial_, std::string()); }
  bool empty() const { return partial_.empty(); }
  bool overflowed() const { return overflowed_; }

 private:
  std::string partial_;
  bool overflowed_ = false;
};

template <class OnLine>
bool LineBuffer::feed(std::string_view chunk, OnLine&& on_line) {
  while (!chunk.empty()) {
    const void* found = std::memchr(chunk.data(), '\n', chunk.size());
    size_t at =
        found == nullptr ? chunk.size() : static_cast<size_t>(static_cast<const char*>(found) - chunk.data());
    if (at > kMaxEventLineBytes - partial_.size()) {
      overflowed_ = true;
      partial_ = std::string();
      return false;
    }
    if (found == nullptr) {
      partial_.append(chunk);
      return true;
    }
    bool go_on;
    if (partial_.empty()) {
      go_on = on_line(chunk.substr(0, at));
    } else {
      partial_.append(chunk.substr(0, at));
      std::string line = std::exchange(partial_, std::string());
      go_on = on_line(std::string_view(line));
    }
    if (!go_on) return false;
    chunk.remove_prefix(at + 1);
  }
  return true;
}

// The text of one OpenAI-compatible line: choices[0].delta.content.
std::optional<std::string> parse_openai_line(std::string_view line);
// The text of one Anthropic event: a content_block_delta's delta.text.
std::optional<std::string> parse_anthropic_event(const std::vector<std::string>& lines);

// An answer the provider ended unfinished inside a successful stream, as the
// data that says so: an OpenAI-compatible line whose JSON holds an error
// object or whose first choice finished for "length" or "content_filter", an
// Anthropic "error" event or a "message_delta" that stopped for "max_tokens"
// or "refusal".
std::optional<std::string> openai_line_error(std::string_view line);
std::optional<std::string> anthropic_event_error(const std::vector<std::string>& lines);

// Turns a streamed body into Delta sends for one provider. `send` delivers
// one non-empty piece and fails when it cannot. The
// caller checks the cancel flag when a chunk arrives; this checks it before
// each line.
class AnswerParser {
 public:
  using Send = std::function<Result<void>(std::string_view text)>;

  AnswerParser(AiProvider provider, const std::atomic<bool>& cancel, Send send)
      : provider_(provider), cancel_(cancel), send_(std::move(send)) {}

  // One chunk of the body. A failed send ends the streaming.
  Result<void> feed(std::string_view chunk);
  // The body ended: the bytes after the last line feed form a last line.
  Result<void> end_of_body();
  // The streaming ended without an error: the pending event lines of an
  // unfinished Anthropic event are dispatched once more, flag or not.
  Result<void> flush_events();
  // The data of the first sign inside the stream that the answer is unfinished.
  const std::optional<std::string>& provider_error() const { return provider_error_; }
  // The start of a body that held no event line at all (a plain JSON object,
  // a page): what came back instead of an event stream. None once a data or
  // event line arrived.
  std::optional<std::string> not_an_event_stream() const;

  // How much of such a body is kept to be shown.
  static constexpr size_t kHeadLimit = 4096;

 private:
  Result<void> handle_line(std::string_view raw, bool strip_cr);
  Result<void> handle_anthropic_line(std::string line);
  Result<void> dispatch_event();
  void keep_head(std::string_view chunk);
  bool cancelled() const { return cancel_.load(std::memory_order_acquire); }

  AiProvider provider_;
  const std::atomic<bool>& cancel_;
  Send send_;
  LineBuffer buffer_;
  // Only the lines an event is read from, the last event and data lines:
  // the others are passed over, so an endless event costs no more.
  std::vector<std::string> pending_;
  std::optional<std::string> provider_error_;
  bool first_line_ = true;
  bool event_line_seen_ = false;
  std::string head_;
  bool head_cut_ = false;
};

}  // namespace quorvex::ai

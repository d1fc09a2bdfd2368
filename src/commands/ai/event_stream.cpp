#include "commands/ai/event_stream.h"

#include "commands/ai/json_path_scan.h"
#include "support/text/unicode_text.h"
#include "support/text/utf8.h"

namespace quorvex::ai {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

namespace {

// The data of an OpenAI-compatible line, trimmed; none for comments,
// other fields and the end marker.
std::optional<std::string_view> openai_payload(std::string_view line) {
  std::string_view trimmed = text::trim_white_space(line);
  if (trimmed.empty() || trimmed.front() == ':') return std::nullopt;
  if (!starts_with(trimmed, "data:")) return std::nullopt;
  std::string_view payload = text::trim_white_space(trimmed.substr(5));
  if (payload == "[DONE]") return std::nullopt;
  return payload;
}

struct AnthropicEvent {
  std::string_view event;
  std::string_view data;
};

// A later line of the same kind replaces the earlier value.
AnthropicEvent read_anthropic_event(const std::vector<std::string>& lines) {
  AnthropicEvent read;
  for (const auto& line : lines) {
    std::string_view view(line);
    if (starts_with(view, "event:")) {
      read.event = text::trim_white_space(view.substr(6));
    } else if (starts_with(view, "data:")) {
      read.data = text::trim_white_space(view.substr(5));
    }
  }
  return read;
}

}  // namespace

std::optional<std::string> parse_openai_line(std::string_view line) {
  auto payload = openai_payload(line);
  if (!payload) return std::nullopt;
  return scan_openai_content(*payload);
}

std::optional<std::string> openai_line_error(std::string_view line) {
  auto payload = openai_payload(line);
  if (!payload) return std::nullopt;
  // Cut at the length limit or by the provider's content filter: either way
  // what came is only part of the answer.
  auto reason = scan_openai_finish_reason(*payload);
  if (!scan_has_error_object(*payload) && reason != "length" && reason != "content_filter")
    return std::nullopt;
  return std::string(*payload);
}

std::optional<std::string> parse_anthropic_event(const std::vector<std::string>& lines) {
  auto [event, data] = read_anthropic_event(lines);
  if (event != "content_block_delta" || data.empty()) return std::nullopt;
  return scan_anthropic_text(data);
}

std::optional<std::string> anthropic_event_error(const std::vector<std::string>& lines) {
  auto [event, data] = read_anthropic_event(lines);
  if (data.empty()) return std::nullopt;
  // A refusal stops the answer part-way as the token limit does.
  auto stop = event == "message_delta" ? scan_anthropic_stop_reason(data) : std::nullopt;
  bool unfinished = event == "error" || stop == "max_tokens" || stop == "refusal";
  if (!unfinished) return std::nullopt;
  return std::string(data);
}

Result<void> AnswerParser::feed(std::string_view chunk) {
  if (!event_line_seen_ && !head_cut_) keep_head(chunk);
  Result<void> outcome;
  buffer_.feed(chunk, [&](std::string_view raw) {
    outcome = handle_line(raw, true);
    return outcome.ok();
  });
  if (buffer_.overflowed())
    return fail(AppError::message("error decoding response body: a line of the event stream is longer than " +
                                  std::to_string(kMaxEventLineBytes) + " bytes"));
  return outcome;
}

Result<void> AnswerParser::handle_line(std::string_view raw, bool strip_cr) {
  if (strip_cr && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  // An event stream may begin with a byte order mark, which is no part of its first line.
  if (first_line_ && starts_with(raw, "\xEF\xBB\xBF")) raw.remove_prefix(3);
  first_line_ = false;
  if (!event_line_seen_) {
    std::string_view field = text::trim_white_space(raw);
    if (starts_with(field, "data:") || starts_with(field, "event:")) {
      event_line_seen_ = true;
      head_ = std::string();
    }
  }
  if (provider_ == AiProvider::Anthropic) return handle_anthropic_line(text::utf8_lossy(raw));
  if (cancelled()) return {};
  // Most lines are valid UTF-8 already and are parsed in place.
  std::string lossy;
  std::string_view line = raw;
  if (!text::is_ascii(raw) && !text::is_valid_utf8(raw)) line = lossy = text::utf8_lossy(raw);
  // The length limit often comes on a line that has content too, even "".
  // Only a line that names one of the endings is scanned for it.
  bool may_end = line.find("length") != std::string_view::npos ||
                 line.find("error") != std::string_view::npos ||
                 line.find("content_filter") != std::string_view::npos;
  if (!provider_error_ && may_end) provider_error_ = openai_line_error(line);
  auto text = parse_openai_line(line);
  if (text && !text->empty()) return send_(*text);
  return {};
}

Result<void> AnswerParser::handle_anthropic_line(std::string line) {
  if (cancelled()) return {};
  if (!text::trim_white_space(line).empty()) {
    for (std::string_view field : {"event:", "data:"}) {
      if (!starts_with(line, field)) continue;
      std::erase_if(pending_, [&](const std::string& kept) { return starts_with(kept, field); });
      pending_.push_back(std::move(line));
      return {};
    }
    return {};  // other fields say nothing about the event's text
  }
  return dispatch_event();
}

Result<void> AnswerParser::dispatch_event() {
  if (pending_.empty()) return {};
  auto text = parse_anthropic_event(pending_);
  if (!text && !provider_error_) provider_error_ = anthropic_event_error(pending_);
  pending_.clear();
  if (text && !text->empty()) return send_(*text);
  return {};
}

Result<void> AnswerParser::end_of_body() {
  if (buffer_.empty()) return {};
  std::string rest = buffer_.take_rest();
  return handle_line(rest, false);
}

void AnswerParser::keep_head(std::string_view chunk) {
  size_t room = kHeadLimit - head_.size();
  if (chunk.size() <= room) {
    head_.append(chunk);
    return;
  }
  // Cut before a character that would not fit whole.
  head_.append(chunk.substr(0, room));
  text::drop_split_character(head_, chunk[room]);
  head_cut_ = true;
}

std::optional<std::string> AnswerParser::not_an_event_stream() const {
  if (event_line_seen_) return std::nullopt;
  std::string lossy = text::utf8_lossy(head_);
  return std::string(text::trim_white_space(lossy)) + (head_cut_ ? "…" : "");
}

Result<void> AnswerParser::flush_events() {
  if (provider_ != AiProvider::Anthropic) return {};
  return dispatch_event();
}

}  // namespace quorvex::ai

// ai_stream_chat and ai_stream_abort: one streamed answer relayed to the
// page as delta events, ending with exactly one done or error event, and the
// shared cancel slot through which a new stream or the stop control ends
// the one still running.
#include <chrono>
#include <optional>

#include "commands/ai/ai_commands.h"
#include "commands/ai/event_stream.h"
#include "commands/ai/provider_request.h"
#include "commands/ai/stream_events.h"
#include "support/text/utf8.h"

namespace quorvex::ai {
namespace {

// How much of an error status's body is kept for the page: provider errors
// are a JSON object of a few hundred bytes, and the event is one line for the
// user. The rest is not read.
constexpr size_t kMaxErrorBodyBytes = 16 * 1024;

// How long a stream stopped before its server answered still waits for the
// answer, so that a refusal (a bad key, say) is still reported. A server
// silent for longer gives the worker back and the stream ends as stopped.
constexpr auto kStoppedAnswerWait = std::chrono::seconds(5);

std::string status_error_text(AiProvider provider, long status, std::string_view body, bool cut = false) {
  std::string label = provider == AiProvider::Anthropic ? "Anthropic 接口错误 " : "OpenAI 兼容接口错误 ";
  return label + std::to_string(status) + " " + std::string(http::reason_phrase(status)) + ": " +
         text::utf8_lossy(body) + (cut ? "…" : "");
}

// Appends what fits of `chunk` below the bound, cut before a character that
// would not fit whole; false once the bound is reached.
bool keep_error_body(std::string& body, std::string_view chunk) {
  size_t room = kMaxErrorBodyBytes - body.size();
  if (chunk.size() <= room) {
    body.append(chunk);
    return true;
  }
  body.append(chunk.substr(0, room));
  text::drop_split_character(body, chunk[room]);
  return false;
}

// The client's failure as the error event words it: its description alone.
AppError event_error(const AppError& http_failure) {
  return AppError::message(http_failure.payload());
}

// The outcome of one stream: success, or the error whose text its error
// event carries.
Result<void> run_stream(ChannelSender& channel, const std::atomic<bool>& cancel, const std::string& endpoint,
                        const std::string& api_key, const std::string& model,
                        const std::vector<AiChatMessage>& messages) {
  AiProvider provider = choose_provider(endpoint);
  http::HttpRequest request = chat_request(provider, endpoint, api_key, model, messages);
  std::optional<long> status;
  bool success_status = false;
  bool stopped = false;
  std::optional<AppError> send_failure;
  std::string error_body;
  bool error_body_cut = false;

  // A stopped stream gives its worker back while its server is silent, so
  // stopped streams can never use up the runtime: at once in a successful
  // body (its next chunk would only end it), after kStoppedAnswerWait before
  // the answer's head; an error body is read to its end or bound.
  std::optional<std::chrono::steady_clock::time_point> stop_noticed;
  request.abandon = [&] {
    if (!cancel.load(std::memory_order_acquire)) return false;
    if (status) return success_status;
    auto now = std::chrono::steady_clock::now();
    if (!stop_noticed) stop_noticed = now;
    return now - *stop_noticed >= kStoppedAnswerWait;
  };

  AnswerParser parser(provider, cancel, [&](std::string_view text) {
    return send_stream_event(channel, StreamEvent::delta(text));
  });

  auto sent = http::send_streaming(
      request,
      [&](const http::ResponseHead& head) {
        status = head.status;
        success_status = head.status >= 200 && head.status <= 299;
        return true;
      },
      [&](std::string_view chunk) {
        if (!success_status) {
          error_body_cut = !keep_error_body(error_body, chunk);
          return !error_body_cut;
        }
        // A set flag ends the stream as soon as a chunk arrives; the chunk
        // itself is dropped.
        if (cancel.load(std::memory_order_acquire)) {
          stopped = true;
          return false;
        }
        auto fed = parser.feed(chunk);
        if (!fed.ok()) {
          send_failure = std::move(fed).error();
          return false;
        }
        return true;
      });

  bool abandoned = sent.ok() && *sent == http::TransferEnd::Abandoned;
  if (abandoned && !status) return {};
  if (!status) return fail(event_error(sent.error()));
  if (!success_status) {
    // An error body that cannot be read whole is reported as empty.
    if (!sent.ok()) error_body.clear();
    return fail(AppError::message(status_error_text(provider, *status, error_body, error_body_cut)));
  }
  if (abandoned) stopped = true;
  if (send_failure) return fail(std::move(*send_failure));
  if (!sent.ok()) {
    // The failed read counts as the next chunk's arrival: a stop requested
    // by then wins over the failure.
    if (!cancel.load(std::memory_order_acquire)) return fail(event_error(sent.error()));
    stopped = true;
  }
  if (!stopped) QUORVEX_TRY(parser.end_of_body());
  QUORVEX_TRY(parser.flush_events());
  // An answer the provider said is unfinished (a failure, or the length
  // limit) is no normal end: a caller that takes the answer as whole (a
  // reformatted note) must not take it.
  if (!stopped && parser.provider_error())
    return fail(AppError::message(status_error_text(provider, *status, *parser.provider_error())));
  // A body that was no event stream at all (a provider that ignored the
  // request to stream, or answered with an error object under 200) gave no
  // text: ending with done would make the answer vanish without a word.
  if (!stopped && !cancel.load(std::memory_order_acquire)) {
    if (auto body = parser.not_an_event_stream())
      return fail(AppError::message(status_error_text(provider, *status, *body)));
  }
  return {};
}

}  // namespace

void ai_stream_chat(const std::shared_ptr<ChannelSender>& on_event, AiStreamCancel& cancel,
                    const std::string& endpoint, const std::string& api_key, const std::string& model,
                    const std::vector<AiChatMessage>& messages) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  cancel.replace(flag);
  auto outcome = run_stream(*on_event, *flag, endpoint, api_key, model, messages);
  // The final event's own failure has nowhere left to go.
  (void)send_stream_event(*on_event,
                          outcome.ok() ? StreamEvent::done() : StreamEvent::error(outcome.error().text()));
  cancel.remove_if_installed(flag);
}

void ai_stream_abort(AiStreamCancel& cancel) {
  cancel.abort();
}

}  // namespace quorvex::ai

/*
 * Each factory builds its event's compact JSON text once, with the kind key first.
 * send_stream_event passes that text to the channel and turns a refused send into an error.
 */
#include "commands/ai/stream_events.h"

#include "support/json/compact_json.h"

namespace quorvex::ai {

StreamEvent StreamEvent::delta(std::string_view text) {
  return StreamEvent(R"({"kind":"delta","text":)" + json_string(text) + "}");
}

StreamEvent StreamEvent::error(std::string_view message) {
  return StreamEvent(R"({"kind":"error","message":)" + json_string(message) + "}");
}

StreamEvent StreamEvent::done() {
  return StreamEvent(R"({"kind":"done"})");
}

Result<void> send_stream_event(ChannelSender& channel, const StreamEvent& event) {
  if (!channel.send(event.json())) return fail(AppError::message("the page's channel is closed"));
  return {};
}

}  // namespace quorvex::ai

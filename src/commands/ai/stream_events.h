// AiStreamEvent: the channel messages of one stream, compact JSON tagged by
// "kind" first: {"kind":"delta","text":…}, {"kind":"error","message":…},
// {"kind":"done"}.
#pragma once

#include <string>
#include <string_view>

#include "foundation/invocation.h"
#include "foundation/result.h"

namespace quorvex::ai {

class StreamEvent {
 public:
  static StreamEvent delta(std::string_view text);
  static StreamEvent error(std::string_view message);
  static StreamEvent done();

  const std::string& json() const { return json_; }

 private:
  explicit StreamEvent(std::string json) : json_(std::move(json)) {}
  std::string json_;
};

// Sends one event; fails when the channel cannot deliver it.
Result<void> send_stream_event(ChannelSender& channel, const StreamEvent& event);

}  // namespace quorvex::ai

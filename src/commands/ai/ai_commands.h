// The AI assistant: one streaming chat request whose text deltas go to the
// page over a channel, ending with exactly one done or error event.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/ai/stream_cancel.h"
#include "foundation/invocation.h"
#include "foundation/result.h"

namespace quorvex::ai {

struct AiChatMessage {
  std::string role;
  std::string content;
};

// Reads the `messages` argument; the error's text is the reason that the
// dispatcher wraps into its refusal.
Result<std::vector<AiChatMessage>> read_chat_messages(const nlohmann::json& value);

// Streams one answer to `on_event`; returns after the final done or error
// event has been sent. Stream failures are events, never a return value.
void ai_stream_chat(const std::shared_ptr<ChannelSender>& on_event, AiStreamCancel& cancel,
                    const std::string& endpoint, const std::string& api_key, const std::string& model,
                    const std::vector<AiChatMessage>& messages);

void ai_stream_abort(AiStreamCancel& cancel);

}  // namespace quorvex::ai

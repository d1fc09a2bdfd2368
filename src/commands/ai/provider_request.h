// What one chat request looks like on the wire for each provider: the
// protocol chosen from the endpoint, the URL, the headers and the compact
// sorted-key JSON body. Also the reader of the page's `messages` argument.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ai/ai_commands.h"
#include "support/http/http_client.h"

namespace quorvex::ai {

enum class AiProvider { Anthropic, OpenAiCompatible };

// Anthropic when the lower-cased endpoint contains "anthropic" or "claude".
AiProvider choose_provider(std::string_view endpoint);
std::string_view provider_path(AiProvider provider);

// The endpoint without its trailing slashes, then `path`; nothing else is
// normalised.
std::string chat_endpoint_url(std::string_view endpoint, std::string_view path);

// [{"content":…,"role":…}, …]
nlohmann::json chat_messages_to_json(const std::vector<AiChatMessage>& messages);

// The request body, compact with its keys sorted.
std::string chat_request_body(AiProvider provider, const std::string& model,
                              const std::vector<AiChatMessage>& messages);

// The whole POST for `provider`. The API key appears only in a header.
http::HttpRequest chat_request(AiProvider provider, const std::string& endpoint, const std::string& api_key,
                               const std::string& model, const std::vector<AiChatMessage>& messages);

}  // namespace quorvex::ai

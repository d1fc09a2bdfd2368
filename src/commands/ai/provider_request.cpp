/*
 * Builds the wire form of one streamed chat request for each provider, and reads the page's
 * messages argument. read_chat_messages turns a JSON array into AiChatMessage values, each written
 * as a two-string array or as an object with string role and content, and stops at the first bad
 * element with a refusal text. choose_provider picks the protocol from the endpoint. chat_request
 * then joins the URL, the provider's headers and the body from chat_request_body, which for
 * Anthropic moves system messages into a separate field.
 */
#include "commands/ai/provider_request.h"

#include <algorithm>
#include <cmath>

#include "support/json/compact_json.h"
#include "support/json/invocation_json.h"
#include "support/json/json_describe.h"
#include "support/text/unicode_text.h"

namespace quorvex::ai {
namespace {

using nlohmann::json;

// The reason the dispatcher's refusal quotes.
AppError reason(std::string text) {
  return AppError::message(std::move(text));
}

AppError reason_of_type(const json& value, const char* expected) {
  return reason(invalid_type_text(value, expected));
}

// The array form is checked in a fixed order: too short, then each element's type, then too long,
// so ["a", 1, "x"] is refused for its type, not its length.
Result<AiChatMessage> read_message(const json& element) {
  if (element.is_array()) {
    auto size = element.size();
    if (size < 2)
      return fail(reason("invalid length " + std::to_string(size) +
                         ", expected struct AiChatMessage with 2 elements"));
    if (!element[0].is_string()) return fail(reason_of_type(element[0], "a string"));
    if (!element[1].is_string()) return fail(reason_of_type(element[1], "a string"));
    if (size > 2)
      return fail(reason("invalid length " + std::to_string(size) + ", expected fewer elements in array"));
    return AiChatMessage{element[0].get<std::string>(), element[1].get<std::string>()};
  }
  if (!element.is_object()) return fail(reason_of_type(element, "struct AiChatMessage"));
  auto role = element.find("role");
  auto content = element.find("content");
  // A field that came twice: the fields are read as they came, each one's
  // first value checked, until the repeat.
  if (auto order = element.find(kFieldOrderKey); order != element.end() && order->is_array()) {
    // When the object carries an order array, its names are walked as they came: a name already
    // seen gives the duplicate refusal, and a non-string value met earlier in that order is
    // refused first.
    std::vector<std::string> seen;
    for (const auto& name : *order) {
      const auto& field = name.get_ref<const std::string&>();
      if (std::find(seen.begin(), seen.end(), field) != seen.end())
        return fail(reason("duplicate field `" + field + "`"));
      if (!element.at(field).is_string()) return fail(reason_of_type(element.at(field), "a string"));
      seen.push_back(field);
    }
  }
  // Type checks come before presence checks, so {"role": 1} reports the type of role rather than
  // the missing content.
  if (role != element.end() && !role->is_string()) return fail(reason_of_type(*role, "a string"));
  if (content != element.end() && !content->is_string()) return fail(reason_of_type(*content, "a string"));
  if (role == element.end()) return fail(reason("missing field `role`"));
  if (content == element.end()) return fail(reason("missing field `content`"));
  return AiChatMessage{role->get<std::string>(), content->get<std::string>()};
}

}  // namespace

Result<std::vector<AiChatMessage>> read_chat_messages(const nlohmann::json& value) {
  if (!value.is_array()) return fail(reason_of_type(value, "a sequence"));
  std::vector<AiChatMessage> messages;
  messages.reserve(value.size());
  for (const auto& element : value) {
    auto message = read_message(element);
    // The first failing element ends the whole read; no partial list is returned.
    if (!message.ok()) return fail(std::move(message).error());
    messages.push_back(std::move(message).value());
  }
  return messages;
}

AiProvider choose_provider(std::string_view endpoint) {
  // Lower-casing first lets "Claude" or "ANTHROPIC" match; every other endpoint is taken as
  // OpenAI-compatible.
  std::string lower = text::unicode_lower(endpoint);
  if (lower.find("anthropic") != std::string::npos) return AiProvider::Anthropic;
  if (lower.find("claude") != std::string::npos) return AiProvider::Anthropic;
  return AiProvider::OpenAiCompatible;
}

std::string_view provider_path(AiProvider provider) {
  return provider == AiProvider::Anthropic ? "/messages" : "/chat/completions";
}

std::string chat_endpoint_url(std::string_view endpoint, std::string_view path) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  return std::string(endpoint) + std::string(path);
}

json chat_messages_to_json(const std::vector<AiChatMessage>& messages) {
  json list = json::array();
  for (const auto& message : messages) list.push_back({{"content", message.content}, {"role", message.role}});
  return list;
}

std::string chat_request_body(AiProvider provider, const std::string& model,
                              const std::vector<AiChatMessage>& messages) {
  // json keeps object keys sorted byte-wise, as free-form bodies are written.
  json body = json::object();
  body["model"] = model;
  body["stream"] = true;
  if (provider == AiProvider::OpenAiCompatible) {
    body["messages"] = chat_messages_to_json(messages);
    return compact_json(body);
  }
  // System messages leave the list: non-empty contents are joined by a blank line ("A", "", "B"
  // gives "A\n\nB"), and when all are empty no system field is written.
  std::vector<AiChatMessage> kept;
  std::string system;
  bool has_system = false;
  for (const auto& message : messages) {
    if (message.role != "system") {
      kept.push_back(message);
      continue;
    }
    if (message.content.empty()) continue;
    if (has_system) system += "\n\n";
    system += message.content;
    has_system = true;
  }
  // Only the Anthropic body sets max_tokens.
  body["max_tokens"] = 8192;
  body["messages"] = chat_messages_to_json(kept);
  if (has_system) body["system"] = system;
  return compact_json(body);
}

http::HttpRequest chat_request(AiProvider provider, const std::string& endpoint, const std::string& api_key,
                               const std::string& model, const std::vector<AiChatMessage>& messages) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = chat_endpoint_url(endpoint, provider_path(provider));
  if (provider == AiProvider::Anthropic) {
    request.headers = {
        {"x-api-key", api_key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
    // The key must not follow a redirect to some other host.
    request.credential_headers = {"x-api-key"};
  } else {
    request.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
  }
  request.body = chat_request_body(provider, model, messages);
  return request;
}

}  // namespace quorvex::ai

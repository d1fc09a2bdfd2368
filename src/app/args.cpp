/*
 * ArgReader turns the named arguments of one invocation into typed values, each reader giving
 * either the value or a Refusal whose text names the key and the command. Every reader first
 * refuses a raw-bytes body, then looks the key up in the JSON record and checks its type; channel
 * reuses text, then parses the id and binds it through the page. The reader keeps only a
 * reference, so the invocation must outlive it. refuse_nul works apart from the reader, on texts
 * already decoded.
 */
#include "app/args.h"

#include <charconv>

#include "support/json/json_describe.h"

namespace quorvex {
namespace {

// A channel value is this prefix followed by the decimal digits of a 32-bit id, for example
// "__CHANNEL__:42".
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Stops at the first text holding a NUL, so later texts are not checked; every kind other than
// InvalidPath yields the git error.
std::optional<AppError> refuse_nul(AppError::Kind kind, std::initializer_list<const std::string*> texts) {
  constexpr const char* kNulText = "data contained a nul byte that could not be represented as a string";
  for (const std::string* text : texts) {
    // std::string keeps its own length, so find sees a NUL anywhere inside, not only a terminator.
    if (text->find('\0') == std::string::npos) continue;
    if (kind == AppError::Kind::InvalidPath) return AppError::invalid_path(kNulText);
    return AppError::git(kNulText, 0, -1);
  }
  return std::nullopt;
}

// An absent optional text has nothing to cut short, so it is never refused.
std::optional<AppError> refuse_nul(AppError::Kind kind, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return refuse_nul(kind, {&*text});
}

ArgReader::ArgReader(const Invocation& invocation) : invocation_(invocation) {}

const nlohmann::json* ArgReader::find(std::string_view key) const {
  const auto* record = std::get_if<nlohmann::json>(&invocation_.body);
  // get_if yields nullptr when the body holds RawBytes, which readers have already refused before
  // calling this.
  if (record == nullptr || !record->is_object()) return nullptr;  // a non-object has no keys
  auto it = record->find(key);
  return it == record->end() ? nullptr : &*it;
}

// For key "relPath" of "read_note" the text begins "invalid args `relPath` for command
// `read_note`: " and the reason follows.
Refusal ArgReader::wrap(std::string_view key, const std::string& reason) const {
  return Refusal{"invalid args `" + std::string(key) + "` for command `" + invocation_.command +
                 "`: " + reason};
}

std::optional<Refusal> ArgReader::refuse_bytes(std::string_view key) const {
  // Checked before the lookup, so a bytes payload is reported as such rather than as a missing
  // key.
  if (!std::holds_alternative<RawBytes>(invocation_.body)) return std::nullopt;
  return wrap(key, "command " + invocation_.command + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
}

Decoded<std::string> ArgReader::text(std::string_view key) const {
  if (auto refusal = refuse_bytes(key)) return fail(*refusal);
  const auto* value = find(key);
  if (value == nullptr)
    return fail(wrap(key, "command " + invocation_.command + " missing required key " + std::string(key)));
  if (!value->is_string()) return fail(wrap(key, invalid_type_text(*value, "a string")));
  return value->get<std::string>();
}

Decoded<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  if (auto refusal = refuse_bytes(key)) return fail(*refusal);
  const auto* value = find(key);
  // A JSON null counts the same as a missing key.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(wrap(key, invalid_type_text(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

Decoded<uint64_t> ArgReader::u64(std::string_view key) const {
  if (auto refusal = refuse_bytes(key)) return fail(*refusal);
  const auto* value = find(key);
  if (value == nullptr)
    return fail(wrap(key, "command " + invocation_.command + " missing required key " + std::string(key)));
  // A non-negative number may be held as signed or unsigned by the JSON library, so both are
  // accepted: 5 held as signed gives 5, while -1 is refused with its value described.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer()) {
    int64_t n = value->get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    return fail(wrap(key, "invalid value: " + describe_json_value(*value) + ", expected u64"));
  }
  return fail(wrap(key, invalid_type_text(*value, "u64")));
}

Decoded<std::shared_ptr<ChannelSender>> ArgReader::channel(std::string_view key) const {
  // Missing, non-string and bytes-payload refusals come from text with its wording; only a
  // malformed string gets the channel refusal below.
  auto text_value = text(key);
  if (!text_value.ok()) return fail(std::move(text_value).error());
  const std::string& raw = *text_value;
  auto refuse = [&] {
    return Refusal{"invalid channel value `" + raw + "`, expected a string in the `__CHANNEL__:ID` format"};
  };
  // compare clamps its count, so a string shorter than the prefix simply compares unequal.
  if (raw.compare(0, kChannelPrefix.size(), kChannelPrefix) != 0) return fail(refuse());
  std::string_view digits = std::string_view(raw).substr(kChannelPrefix.size());
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The digits must be present, fit a uint32_t and be consumed entirely: "__CHANNEL__:" and
  // "__CHANNEL__:7x" are refused, and so are "-1" and "+1", which from_chars does not accept.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return fail(refuse());
  // A well-formed id is still refused when the invocation has no page to bind the channel on.
  if (!invocation_.page) return fail(refuse());
  return invocation_.page->bind_channel(id);
}

Decoded<std::vector<ai::AiChatMessage>> ArgReader::messages(std::string_view key) const {
  if (auto refusal = refuse_bytes(key)) return fail(*refusal);
  const auto* value = find(key);
  if (value == nullptr)
    return fail(wrap(key, "command " + invocation_.command + " missing required key " + std::string(key)));
  auto read = ai::read_chat_messages(*value);
  // The reason from read_chat_messages becomes the tail of the wrapped refusal.
  if (!read.ok()) return fail(wrap(key, read.error()));
  return std::move(read).value();
}

}  // namespace quorvex

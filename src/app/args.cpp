#include "app/args.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvex {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Rust's Debug form of a string, as serde quotes it.
std::string debug_quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A float as Rust displays it: shortest round-trip digits, never an exponent,
// and always with a decimal point.
std::string display_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string shortest(buf, end);
  auto e = shortest.find('e');
  if (e != std::string::npos) {
    // Expand d.ddde±N into plain digits.
    bool negative = shortest[0] == '-';
    std::string mantissa = shortest.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    int exponent = std::stoi(shortest.substr(e + 1));
    std::string digits;
    int point = 0;
    for (char c : mantissa) {
      if (c == '.') continue;
      digits += c;
    }
    auto dot = mantissa.find('.');
    point = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
    std::string plain;
    if (point <= 0) {
      plain = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
      plain = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
      plain = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    shortest = (negative ? "-" : "") + plain;
  }
  if (shortest.find('.') == std::string::npos) shortest += ".0";
  return shortest;
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null: return "unit value";
    case V::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case V::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case V::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case V::number_float: return "floating point `" + display_float(value.get<double>()) + "`";
    case V::string: return "string " + debug_quote(value.get_ref<const std::string&>());
    case V::array: return "sequence";
    case V::object: return "map";
    case V::binary: return "byte array";
    case V::discarded: return "unit value";
  }
  return "unit value";
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

ArgReader::ArgReader(const Invocation& invocation) : invocation_(invocation) {}

const nlohmann::json* ArgReader::find(std::string_view key) const {
  const auto* record = std::get_if<nlohmann::json>(&invocation_.body);
  if (record == nullptr || !record->is_object()) return nullptr;  // a non-object has no keys
  auto it = record->find(key);
  return it == record->end() ? nullptr : &*it;
}

Refusal ArgReader::wrap(std::string_view key, const std::string& reason) const {
  return Refusal{"invalid args `" + std::string(key) + "` for command `" + invocation_.command + "`: " + reason};
}

std::optional<Refusal> ArgReader::refuse_bytes(std::string_view key) const {
  if (!std::holds_alternative<RawBytes>(invocation_.body)) return std::nullopt;
  return wrap(key, "command " + invocation_.command + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
}

Decoded<std::string> ArgReader::text(std::string_view key) const {
  if (auto refusal = refuse_bytes(key)) return fail(*refusal);
  const auto* value = find(key);
  if (value == nullptr)
    return fail(wrap(key, "command " + invocation_.command + " missing required key " + std::string(key)));
  if (!value->is_string()) return fail(wrap(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

Decoded<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  if (auto refusal = refuse_bytes(key)) return fail(*refusal);
  const auto* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(wrap(key, invalid_type(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

Decoded<uint64_t> ArgReader::u64(std::string_view key) const {
  if (auto refusal = refuse_bytes(key)) return fail(*refusal);
  const auto* value = find(key);
  if (value == nullptr)
    return fail(wrap(key, "command " + invocation_.command + " missing required key " + std::string(key)));
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer()) {
    int64_t n = value->get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    return fail(wrap(key, "invalid value: " + describe_json_value(*value) + ", expected u64"));
  }
  return fail(wrap(key, invalid_type(*value, "u64")));
}

Decoded<std::shared_ptr<ChannelSender>> ArgReader::channel(std::string_view key) const {
  auto text_value = text(key);
  if (!text_value.ok()) return fail(std::move(text_value).error());
  const std::string& raw = *text_value;
  auto refuse = [&] {
    return Refusal{"invalid channel value `" + raw + "`, expected a string in the `__CHANNEL__:ID` format"};
  };
  if (raw.compare(0, kChannelPrefix.size(), kChannelPrefix) != 0) return fail(refuse());
  std::string_view digits = std::string_view(raw).substr(kChannelPrefix.size());
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return fail(refuse());
  if (!invocation_.page) return fail(refuse());
  return invocation_.page->bind_channel(id);
}

Decoded<std::vector<ai::AiChatMessage>> ArgReader::messages(std::string_view key) const {
  if (auto refusal = refuse_bytes(key)) return fail(*refusal);
  const auto* value = find(key);
  if (value == nullptr)
    return fail(wrap(key, "command " + invocation_.command + " missing required key " + std::string(key)));
  auto read = ai::read_chat_messages(*value);
  if (!read.ok()) return fail(wrap(key, read.error()));
  return std::move(read).value();
}

}  // namespace quorvex

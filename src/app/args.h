// Decoding of command arguments from an invocation's record, with the bridge's
// refusal texts. Arguments are decoded one by one in the command table's
// order; the first refusal ends the decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/app_error.h"
#include "foundation/invocation.h"
#include "foundation/result.h"
#include "commands/ai/ai_commands.h"

namespace quorvex {

// A refusal given before a command body runs: the whole failure text.
struct Refusal {
  std::string text;
};

template <class T>
using Decoded = Expected<T, Refusal>;

class ArgReader {
 public:
  explicit ArgReader(const Invocation& invocation);

  Decoded<std::string> text(std::string_view key) const;
  Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
  Decoded<uint64_t> u64(std::string_view key) const;
  Decoded<std::shared_ptr<ChannelSender>> channel(std::string_view key) const;
  Decoded<std::vector<ai::AiChatMessage>> messages(std::string_view key) const;

 private:
  // The value under `key`, or nullptr when missing.
  const nlohmann::json* find(std::string_view key) const;
  Refusal wrap(std::string_view key, const std::string& reason) const;
  std::optional<Refusal> refuse_bytes(std::string_view key) const;

  const Invocation& invocation_;
};

std::string command_not_found_text(std::string_view name);

// Texts that name a path, a ref, an author, an e-mail or a message reach
// the system as C strings, so a NUL inside one would silently cut it short
// (and a path cut short names another file). Such an argument is refused
// with the command family's error of the kind given, before anything on
// disk is touched; nullopt when every text is whole.
std::optional<AppError> refuse_nul(AppError::Kind kind, std::initializer_list<const std::string*> texts);
std::optional<AppError> refuse_nul(AppError::Kind kind, const std::optional<std::string>& text);

}  // namespace quorvex

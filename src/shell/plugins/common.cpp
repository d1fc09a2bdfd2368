/*
 * Shared helpers for plugin routers: a refusal naming the module and command this shell lacks, and
 * reading a string argument.
 */
#include "shell/plugins/plugins.h"

namespace quorvex::shell::plugins {

void unsupported(const PluginCall& call) {
  refuse(call, "plugin:" + call.module + "|" + call.command + " is not available in this shell");
}

std::optional<std::string> text_arg(const PluginCall& call, std::string_view key) {
  auto it = call.args.find(key);
  // A missing key and a non-string value both give nullopt, so callers cannot tell them apart.
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace quorvex::shell::plugins

/*
 * Splits "plugin:<module>|<command>" names and judges a plugin call by the automation rule first,
 * then by the grants.
 */
#include "shell/protocol/plugin_call.h"

namespace quorvex::shell {

std::optional<PluginName> parse_plugin_name(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return PluginName{};
  // The split is at the first "|": "plugin:window|set_size" gives module "window" and command
  // "set_size".
  return PluginName{std::string(name.substr(kPrefix.size(), bar - kPrefix.size())),
                    std::string(name.substr(bar + 1))};
}

PluginVerdict judge_plugin_call(std::string_view name, const PluginName& parts, const GrantSet& grants,
                                std::string_view window_label, bool own_page, bool automation_build) {
  if (automation_build && parts.module == "automation")
    return own_page ? PluginVerdict::RunAutomation : PluginVerdict::Drop;
  // The grant check uses the full name, not its parsed parts.
  return is_allowed(grants, name, window_label, own_page) ? PluginVerdict::Run : PluginVerdict::Refuse;
}

}  // namespace quorvex::shell

// Invocations of the shell's own modules: "plugin:<module>|<command>" names,
// and what becomes of such a call before any GTK code sees it. GTK-free;
// pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/protocol/grants.h"

namespace quorvex::shell {

struct PluginName {
  std::string module;   // "window"
  std::string command;  // "set_size"
};

// The parts of a plugin command's name; nullopt when `name` is a back-end
// command's. A plugin name without "|" has an empty module and command,
// which no grant allows.
std::optional<PluginName> parse_plugin_name(std::string_view name);

enum class PluginVerdict {
  Run,            // granted: the module runs it
  RunAutomation,  // the test driver's module, from our own page
  Refuse,         // answered "Command {} not allowed by ACL"
  Drop,           // the test driver's module from another page: never answered
};

// The automation module exists only in automation builds and bypasses the
// grants there, for our own page alone; every other call needs its grant.
PluginVerdict judge_plugin_call(std::string_view name, const PluginName& parts, const GrantSet& grants,
                                std::string_view window_label, bool own_page, bool automation_build);

}  // namespace quorvex::shell

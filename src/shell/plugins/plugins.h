// The shell's plugins and core modules, each one handler for all of its
// commands. They run on the main thread after the grant check and answer
// through the call's responder, at once or when a dialog or the credential
// store has finished.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quorvex::shell::plugins {

void opener(Shell& shell, PluginCall call);
void dialog(Shell& shell, PluginCall call);
void fs(Shell& shell, PluginCall call);
void window(Shell& shell, PluginCall call);
void event(Shell& shell, PluginCall call);
void app(Shell& shell, PluginCall call);
void webview(Shell& shell, PluginCall call);
void secrets(Shell& shell, PluginCall call);
// A granted command this shell does not provide.
void unsupported(const PluginCall& call);

// Arguments of plugin commands: a string field, or nullopt when missing or not a string.
std::optional<std::string> text_arg(const PluginCall& call, std::string_view key);

}  // namespace quorvex::shell::plugins

namespace quorvex::shell {
// Test-only commands ("plugin:automation|…"), compiled in automation builds.
bool automation_command(std::string_view module);
void route_automation(Shell& shell, PluginCall call);
}  // namespace quorvex::shell

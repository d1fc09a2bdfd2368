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
// Starts connecting to the desktop's Secret Service before the page asks.
void warm_secrets();
// The failure of every credential operation on a desktop without a Secret Service.
inline constexpr const char* kSecretStoreUnavailable =
    "此桌面没有可用的密钥服务（Secret Service），无法保存 GitHub 令牌和 AI 密钥；"
    "它们不会被写入任何文件。请安装并启动 GNOME 密钥环（gnome-keyring）或 KWallet 后重启 Quorvex。";
// A granted command this shell does not provide.
void unsupported(const PluginCall& call);

// Arguments of plugin commands: a string field, or nullopt when missing or not a string.
std::optional<std::string> text_arg(const PluginCall& call, std::string_view key);

}  // namespace quorvex::shell::plugins

namespace quorvex::shell {
// Test-only commands ("plugin:automation|…"), compiled in automation builds.
#ifdef QUORVEX_AUTOMATION
inline constexpr bool kAutomationBuild = true;
#else
inline constexpr bool kAutomationBuild = false;
#endif
void route_automation(Shell& shell, PluginCall call);
}  // namespace quorvex::shell

// The build-time configuration of the application: identity, the window
// `main`, the embedded page and icon, the grants. Built once by
// build_app_context() on the start-up thread and read-only afterwards.
#pragma once

#include <span>
#include <string_view>

#include "shell/protocol/embedded.h"
#include "shell/protocol/grants.h"

namespace quorvex::shell {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view package_name;
};

struct WindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width, height;
  int min_width, min_height;
  bool maximized, decorations, transparent, shadow, drag_drop, devtools, center, resizable;
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  std::span<const embedded::Asset> assets;
  embedded::Blob icon_rgba;  // 32 × 32 RGBA
  const GrantSet* grants;
};

AppContext build_app_context();

}  // namespace quorvex::shell

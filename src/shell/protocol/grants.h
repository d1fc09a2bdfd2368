// The page's permission grants, resolved at build time from config/: the
// window they apply to, the allowed command keys ("plugin:<module>|<command>",
// sorted) and the URL opener's scope. Only our own page is ever granted.
#pragma once

#include <span>
#include <string_view>

namespace quorvex::shell {

struct GrantSet {
  std::string_view window;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> opener_scope;
};

// The embedded grant set (generated).
const GrantSet& page_grants();

bool is_allowed(const GrantSet& grants, std::string_view key, std::string_view window_label, bool own_page);

// Whether the URL matches one of the patterns, where "*" stands for any text.
// The scheme is compared without regard to case.
bool url_in_scope(std::span<const std::string_view> patterns, std::string_view url);

}  // namespace quorvex::shell

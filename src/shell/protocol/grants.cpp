/*
 * Decides what the page may do. A command key passes only for our own page, in the granted window,
 * and only when it is in the sorted grant list. A URL passes when it matches one opener pattern,
 * after its scheme is lowercased and addresses with control characters are ruled out.
 */
#include "shell/protocol/grants.h"

#include <algorithm>
#include <string>

namespace quorvex::shell {

bool is_allowed(const GrantSet& grants, std::string_view key, std::string_view window_label, bool own_page) {
  if (!own_page || window_label != grants.window) return false;
  // Binary search relies on grants.commands being sorted by key.
  return std::binary_search(grants.commands.begin(), grants.commands.end(), key);
}

namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Backtracks: the last "*" absorbs one more character of text, and matching resumes from the
      // pattern character after it.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool url_in_scope(std::span<const std::string_view> patterns, std::string_view url) {
  std::string normalised(url);
  auto colon = normalised.find(':');
  if (colon == std::string::npos) return false;
  std::transform(normalised.begin(), normalised.begin() + colon, normalised.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Control characters and spaces never belong in an address handed to the desktop.
  if (std::any_of(normalised.begin(), normalised.end(),
                  [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
    return false;
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view p) { return glob_match(p, normalised); });
}

}  // namespace quorvex::shell

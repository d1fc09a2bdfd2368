// Settings the back end takes as parameters rather than globals, so tests and
// quorvex-invoke can point them at loopback fakes.
#pragma once

#include <string>

namespace quorvex {

struct GithubHosts {
  std::string web;  // e.g. "https://github.com", no trailing slash
  std::string api;  // e.g. "https://api.github.com", no trailing slash
};

// The hosts compiled in at build time (CMake cache variables).
GithubHosts default_github_hosts();

}  // namespace quorvex

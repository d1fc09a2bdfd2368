/*
 * Supplies the GitHub web and API hosts fixed by the build.
 */
#include "foundation/settings.h"

namespace quorvex {

GithubHosts default_github_hosts() {
  return {QUORVEX_GITHUB_WEB, QUORVEX_GITHUB_API};
}

}  // namespace quorvex

// The web trust roots built into the executable (a PEM bundle embedded at
// build time), so TLS does not depend on the system's certificate store.
#pragma once

#include <string_view>

namespace quorvex::http {

std::string_view embedded_trust_roots();

}  // namespace quorvex::http

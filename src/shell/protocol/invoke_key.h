// The invoke key: 16 bytes from the system's entropy source, written as 20
// characters (Z85), which the injected bridge presents with every invocation.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorvex::shell {

std::string encode_invoke_key(const std::array<uint8_t, 16>& bytes);

// Aborts the process when the system gives no random bytes.
std::string draw_invoke_key();

}  // namespace quorvex::shell

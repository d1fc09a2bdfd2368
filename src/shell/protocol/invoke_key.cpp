/*
 * Makes the invoke key from 16 bytes drawn with getrandom, written as 20 characters of an
 * 85-character alphabet.
 */
#include "shell/protocol/invoke_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvex::shell {

std::string encode_invoke_key(const std::array<uint8_t, 16>& bytes) {
  static constexpr char alphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t value = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                     (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    char group[5];
    // Fills the group from its last digit, each step taking value mod 85; five digits cover any
    // 32-bit value, and bytes 0,0,0,1 give alphabet[0] four times, then alphabet[1].
    for (int k = 4; k >= 0; --k, value /= 85) group[k] = alphabet[value % 85];
    out.append(group, 5);
  }
  return out;
}

std::string draw_invoke_key() {
  std::array<uint8_t, 16> bytes;
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // A read interrupted by a signal is retried; any other failure, or a read of zero bytes,
    // aborts.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "failed to draw the invoke key: %s\n", std::strerror(errno));
      std::abort();
    }
    filled += static_cast<size_t>(n);
  }
  return encode_invoke_key(bytes);
}

}  // namespace quorvex::shell

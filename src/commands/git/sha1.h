// SHA-1, for the index file's checksum and the object ids of blobs: the few
// hashes the status count computes itself, without a crypto library to load.
// Uses the processor's SHA instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvex::git {

class Sha1 {
 public:
  Sha1();
  void update(const void* data, size_t size);
  std::array<unsigned char, 20> finish();

 private:
  void blocks(const unsigned char* p, size_t count);
  uint32_t state_[5];
  uint64_t length_ = 0;
  unsigned char pending_[64];
  size_t pending_size_ = 0;
};

}  // namespace quorvex::git

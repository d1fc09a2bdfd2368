// What the build embeds in the executable: the page's assets (Brotli
// streams keyed by path), the page scripts and the window icon's pixels. The
// data are generated at build time and live for the whole process.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvex::shell::embedded {

struct Blob {
  const unsigned char* data;
  size_t size;
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

struct Asset {
  std::string_view key;  // "/index.html", "/assets/index-….js"
  Blob brotli;
};

extern const std::span<const Asset> assets;
extern const Blob bridge_script;
extern const Blob drag_script;
extern const Blob dialog_script;
extern const Blob opener_script;
extern const Blob window_icon_rgba;  // 32 × 32, four bytes per pixel

}  // namespace quorvex::shell::embedded

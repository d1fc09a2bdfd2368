/*
 * Serves the embedded page assets. find_asset picks the table entry for a request path,
 * content_type_for maps the key's extension to a MIME type, and decompress_asset inflates that
 * entry's Brotli stream into a fresh string. Lookups are linear scans of the table, and
 * decompression is redone on every call.
 */
#include "shell/protocol/assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace quorvex::shell {

namespace {

// The first entry with an equal key wins, so a duplicate key resolves to the earlier entry.
const embedded::Asset* exact(std::span<const embedded::Asset> table, std::string_view key) {
  for (const auto& asset : table)
    if (asset.key == key) return &asset;
  return nullptr;
}

}  // namespace

const embedded::Asset* find_asset(std::span<const embedded::Asset> table, std::string_view path) {
  std::string p(path);
  // Candidates are tried in order. For "/about" that is "/about", "/about.html",
  // "/about/index.html", then "/index.html", so a path with no asset falls back to the page.
  for (const std::string& key : {p, p + ".html", p + "/index.html", std::string("/index.html")})
    if (const auto* asset = exact(table, key)) return asset;
  return nullptr;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},       {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},       {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".map", "application/json"},
  };
  // The extension counts only when the last dot lies after the last slash, so "/a.b/c" gets
  // octet-stream. Matching is case-sensitive, so "/x.JS" also gets octet-stream.
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = key.substr(dot);
    for (auto [suffix, type] : types)
      if (suffix == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress_asset(const embedded::Asset& asset) {
  // The deleter destroys the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  const uint8_t* next_in = asset.brotli.data;
  size_t avail_in = asset.brotli.size;
  std::array<uint8_t, 64 * 1024> buffer;
  // Each pass refills the 64 KiB buffer and appends whatever was written; NEEDS_MORE_OUTPUT simply
  // loops. All input is supplied at once, so NEEDS_MORE_INPUT means the stream is truncated and is
  // treated as damage.
  for (;;) {
    uint8_t* next_out = buffer.data();
    size_t avail_out = buffer.size();
    auto result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::nullopt;
  }
}

}  // namespace quorvex::shell

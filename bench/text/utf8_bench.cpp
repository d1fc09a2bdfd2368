// UTF-8 validation speed: the support/text validator (simdjson's) beside a
// loop over the decoder, one code point at a time, on the same buffers (ASCII
// notes, CJK notes, a mix), in alternating rounds. Prints the median
// throughput of each and their ratio.
//   build/bench/text/utf8-bench [megabytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/text/utf8.h"

namespace {

std::string corpus(const std::string& unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

double seconds(const std::function<bool()>& run) {
  auto start = std::chrono::steady_clock::now();
  bool ok = run();
  auto end = std::chrono::steady_clock::now();
  if (!ok) std::abort();  // every buffer here is valid
  return std::chrono::duration<double>(end - start).count();
}

bool decodes_whole(const std::string& text) {
  char32_t cp;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = quorvex::text::decode_utf8(text, pos, cp);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const struct {
    const char* name;
    std::string text;
  } inputs[] = {
      {"ASCII", corpus("# Note\n\nSome plain words about markdown, git and sync. ", mb << 20)},
      {"CJK", corpus("笔记本里的中文段落，同步到远端仓库。", mb << 20)},
      {"mixed", corpus("Meeting 会议记录 — résumé ✓ 😀 line\n", mb << 20)},
  };
  std::printf("%-6s %14s %14s %8s\n", "text", "validator", "decoder loop", "ratio");
  for (const auto& input : inputs) {
    const std::string& t = input.text;
    std::vector<double> validator, decoder;
    for (int round = 0; round < 15; ++round) {
      validator.push_back(seconds([&] { return quorvex::text::is_valid_utf8(t); }));
      decoder.push_back(seconds([&] { return decodes_whole(t); }));
    }
    double size_mb = double(t.size()) / (1 << 20);
    double a = size_mb / median(validator), b = size_mb / median(decoder);
    std::printf("%-6s %9.0f MB/s %9.0f MB/s %8.2f\n", input.name, a, b, a / b);
  }
}

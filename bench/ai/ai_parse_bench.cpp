// Parser throughput: a large synthetic event-stream body for each provider,
// fed in 16 KiB chunks through the line buffer and the provider's parser.
// Prints the median of several runs in MB/s (target: at least 200).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/ai/event_stream.h"

using namespace quorvex::ai;

namespace {

// Appends whole lines until the body reaches at least `bytes`, so it can overshoot by part of one
// line. The text cycles through word0 to word999, so line lengths vary slightly. The body ends
// with the [DONE] line.
std::string openai_body(size_t bytes) {
  std::string body;
  int i = 0;
  while (body.size() < bytes) {
    body +=
        "data: {\"id\":\"chatcmpl-9XyZ\",\"object\":\"chat.completion.chunk\",\"created\":1718000000,"
        "\"model\":\"gpt-4o-mini\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"word" +
        std::to_string(i++ % 1000) + " \"},\"finish_reason\":null}]}\n\n";
  }
  body += "data: [DONE]\n\n";
  return body;
}

std::string anthropic_body(size_t bytes) {
  std::string body;
  int i = 0;
  while (body.size() < bytes) {
    body +=
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"word" +
        std::to_string(i++ % 1000) + " \"}}\n\n";
    // `i` has already been incremented here, so a ping follows the 50th, 100th and every later
    // 50th delta. This body has no [DONE] line.
    if (i % 50 == 0) body += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
  }
  return body;
}

// Returns the rate in MB/s (1e6 bytes per MB), or 0 if any feed fails. `pieces` counts the
// parser's callbacks and is reset on each call, so the caller sees the last run's count.
double run_once(AiProvider provider, const std::string& body, size_t& pieces) {
  std::atomic<bool> cancel{false};
  pieces = 0;
  AnswerParser parser(provider, cancel, [&](std::string_view) -> quorvex::Result<void> {
    ++pieces;
    return {};
  });
  constexpr size_t kChunk = 16 * 1024;
  auto start = std::chrono::steady_clock::now();
  // substr clamps at the body's end, so the last chunk may be shorter than 16 KiB. Lines also
  // straddle chunk borders, which the parser must join.
  for (size_t at = 0; at < body.size(); at += kChunk) {
    if (!parser.feed(std::string_view(body).substr(at, kChunk)).ok()) return 0;
  }
  (void)parser.end_of_body();
  (void)parser.flush_events();
  // The timed span includes end_of_body and flush_events, so the work done at the end of the body
  // counts in the rate.
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(body.size()) / 1e6 / elapsed.count();
}

}  // namespace

int main() {
  constexpr size_t kBytes = 128u << 20;
  constexpr int kRuns = 5;
  struct Road {
    const char* name;
    AiProvider provider;
    std::string body;
  } roads[] = {{"openai-compatible", AiProvider::OpenAiCompatible, openai_body(kBytes)},
               {"anthropic", AiProvider::Anthropic, anthropic_body(kBytes)}};
  for (auto& road : roads) {
    std::vector<double> rates;
    size_t pieces = 0;
    for (int i = 0; i < kRuns; ++i) rates.push_back(run_once(road.provider, road.body, pieces));
    // Sorting makes rates[kRuns / 2] the median: with 5 runs, that is index 2, the third smallest.
    std::sort(rates.begin(), rates.end());
    std::printf("%-18s body %zu MB, %zu pieces: median %.0f MB/s (min %.0f, max %.0f) over %d runs\n",
                road.name, road.body.size() >> 20, pieces, rates[kRuns / 2], rates.front(), rates.back(),
                kRuns);
  }
}

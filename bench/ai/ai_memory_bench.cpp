// Memory while a large body streams: a loopback server sends 1 GiB of
// OpenAI-compatible lines; the channel only counts the deltas. Prints the
// peak resident set before and after (it should not grow with the body).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "commands/ai/ai_commands.h"
#include "http/raw_server.h"

using namespace quorvex;

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class CountingChannel : public ChannelSender {
 public:
  bool send(std::string json) override {
    ++messages;
    bytes += json.size();
    return true;
  }
  std::atomic<size_t> messages{0};
  std::atomic<size_t> bytes{0};
};

}  // namespace

int main() {
  constexpr size_t kBody = 1ull << 30;
  std::string block;
  while (block.size() < (64u << 10))
    block += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"some streamed words \"}}]}\n\n";

  testing::RawServer server([&](testing::RawConnection& conn, const testing::RawRequest&) {
    conn.start_chunked();
    for (size_t sent = 0; sent < kBody; sent += block.size())
      if (!conn.chunk(block)) return;
    conn.end_chunks();
  });
  auto channel = std::make_shared<CountingChannel>();
  ai::AiStreamCancel cancel;
  long before = peak_rss_kib();
  auto start = std::chrono::steady_clock::now();
  ai::ai_stream_chat(channel, cancel, server.url("/v1"), "key", "m", {{"user", "q"}});
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  long after = peak_rss_kib();
  std::printf("streamed %.2f GiB in %.1f s (%.0f MB/s end to end), %zu events\n",
              static_cast<double>(kBody) / (1u << 30), took.count(), kBody / 1e6 / took.count(),
              channel->messages.load());
  std::printf("peak RSS: %ld KiB before the stream, %ld KiB after (growth %ld KiB)\n", before, after,
              after - before);
}

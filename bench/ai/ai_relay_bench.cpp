// Relay latency: a loopback server writes one OpenAI-compatible line at a
// time, stamped with the moment of its write; the channel records when the
// matching delta event arrives. Prints the median and the 99th percentile
// (target: median under 1 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/ai/ai_commands.h"
#include "http/raw_server.h"

using namespace quorvex;
using Clock = std::chrono::steady_clock;

namespace {

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class TimingChannel : public ChannelSender {
 public:
  bool send(std::string json) override {
    long long arrived = now_ns();
    // {"kind":"delta","text":"<ns>"}
    auto start = json.find("\"text\":\"");
    if (start != std::string::npos) {
      long long written = std::stoll(json.substr(start + 8));
      std::lock_guard lock(mutex_);
      latencies_us.push_back(static_cast<double>(arrived - written) / 1000.0);
    }
    return true;
  }
  std::mutex mutex_;
  std::vector<double> latencies_us;
};

}  // namespace

int main() {
  constexpr int kLines = 2000;
  testing::RawServer server([&](testing::RawConnection& conn, const testing::RawRequest&) {
    conn.start_chunked();
    for (int i = 0; i < kLines; ++i) {
      std::string stamp = std::to_string(now_ns());
      conn.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"" + stamp + "\"}}]}\n\n");
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    conn.end_chunks();
  });
  auto channel = std::make_shared<TimingChannel>();
  ai::AiStreamCancel cancel;
  ai::ai_stream_chat(channel, cancel, server.url("/v1"), "key", "m", {{"user", "q"}});
  auto& l = channel->latencies_us;
  std::sort(l.begin(), l.end());
  if (l.empty()) {
    std::printf("no deltas arrived\n");
    return 1;
  }
  std::printf("relay latency over %zu lines: median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n",
              l.size(), l[l.size() / 2], l[l.size() * 9 / 10], l[l.size() * 99 / 100], l.back());
}

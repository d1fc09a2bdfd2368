// bench-host: the commands in one long-lived process, as the application
// runs them, for benchmark drivers that alternate them with peer programs.
// Reads one request per line on standard input and answers one line each:
//
//   COMMAND JSON   -> "<nanoseconds> ok|err <json>"  (dispatched as the page's
//                     invocation; the time covers decoding, the command and
//                     encoding the answer)
//   peak           -> "<kB>" the peak resident set size so far (VmHWM)
//   reset-peak     -> "ok" the peak starts again from the current size
//
// Synchronous commands only: they answer before dispatch returns.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/dispatcher.h"

namespace {

struct Capture : quorvex::Responder {
  std::optional<std::pair<bool, std::string>> answer;
  void respond(bool ok, std::string json) override { answer.emplace(ok, std::move(json)); }
};

struct NoPage : quorvex::PageLink {
  std::shared_ptr<quorvex::ChannelSender> bind_channel(uint32_t) override { return nullptr; }
};

long peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main() {
  auto* state = new quorvex::AppState(quorvex::default_github_hosts());  // lives until exit
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "peak") {
      std::printf("%ld\n", peak_kb());
    } else if (line == "reset-peak") {
      std::ofstream("/proc/self/clear_refs") << "5";
      std::printf("ok\n");
    } else {
      const size_t space = line.find(' ');
      quorvex::Invocation invocation;
      invocation.command = line.substr(0, space);
      invocation.body = nlohmann::json::parse(space == std::string::npos ? "{}" : line.substr(space + 1));
      auto capture = std::make_shared<Capture>();
      invocation.responder = capture;
      invocation.page = std::make_shared<NoPage>();
      const auto start = std::chrono::steady_clock::now();
      quorvex::dispatch_command(std::move(invocation), *state);
      const auto end = std::chrono::steady_clock::now();
      const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
      if (!capture->answer) {
        std::printf("%lld err \"no answer (not a synchronous command?)\"\n", ns);
      } else {
        std::printf("%lld %s %s\n", ns, capture->answer->first ? "ok" : "err",
                    capture->answer->second.c_str());
      }
    }
    std::fflush(stdout);
  }
}

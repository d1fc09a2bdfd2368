// quorvex-invoke: drives the real dispatcher from the command line.
//
//   quorvex-invoke [options] COMMAND [ARGS]
//
// ARGS is the JSON argument record (default {}). Prints one line per channel
// message, "event <json>", in the order sent, then exactly one final line:
// "ok <json>" (exit 0) or "err <json string>" (exit 1).
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "support/json/invocation_json.h"

namespace {

using quorvex::AppState;
using quorvex::Invocation;

// Work for the main thread, which plays the part of the shell's event loop.
class MainQueue {
 public:
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    ready_.notify_one();
  }
  std::function<void()> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    auto work = std::move(queue_.front());
    queue_.pop_front();
    return work;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

std::mutex g_out_mutex;  // one line at a time on standard output

void print_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Outcome {
  std::optional<std::pair<bool, std::string>> answer;
};

// Hands the answer to the main thread. The work posted names the outcome,
// not the responder, which the dispatcher may release before it runs.
class PrintingResponder : public quorvex::Responder {
 public:
  PrintingResponder(MainQueue& queue, Outcome& outcome) : queue_(queue), outcome_(outcome) {}
  void respond(bool ok, std::string json) override {
    queue_.post([&outcome = outcome_, ok, json = std::move(json)] { outcome.answer.emplace(ok, json); });
  }

 private:
  MainQueue& queue_;
  Outcome& outcome_;
};

// Every bound channel prints to standard output; after `abort_after` messages
// the main thread invokes ai_stream_abort through the dispatcher.
class PrintingPage : public quorvex::PageLink {
 public:
  PrintingPage(MainQueue& queue, AppState& state, std::optional<unsigned long> abort_after)
      : queue_(queue), state_(state), abort_after_(abort_after) {}

  std::shared_ptr<quorvex::ChannelSender> bind_channel(uint32_t) override {
    return std::make_shared<Sender>(*this);
  }

 private:
  class Sender : public quorvex::ChannelSender {
   public:
    explicit Sender(PrintingPage& page) : page_(page) {}
    bool send(std::string json) override {
      print_line("event " + json);
      page_.count_message();
      return true;
    }

   private:
    PrintingPage& page_;
  };

  void count_message() {
    std::lock_guard lock(mutex_);
    ++sent_;
    if (abort_after_ && sent_ == *abort_after_) {
      queue_.post([this] { abort_stream(); });
    }
  }

  void abort_stream() {
    Invocation abort{"ai_stream_abort", nlohmann::json::object(), std::make_shared<Ignore>(), nullptr};
    quorvex::dispatch_command(std::move(abort), state_);
  }

  struct Ignore : quorvex::Responder {
    void respond(bool, std::string) override {}
  };

  MainQueue& queue_;
  AppState& state_;
  std::optional<unsigned long> abort_after_;
  std::mutex mutex_;
  unsigned long sent_ = 0;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "quorvex-invoke: %s\n"
               "usage: quorvex-invoke [--bytes] [--abort-after N] [--github-web URL] [--github-api URL] "
               "COMMAND [ARGS]\n",
               message);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  bool bytes = false;
  std::optional<unsigned long> abort_after;
  quorvex::GithubHosts hosts = quorvex::default_github_hosts();
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--bytes") {
      bytes = true;
    } else if (arg == "--abort-after") {
      std::string n = value();
      char* end = nullptr;
      abort_after = std::strtoul(n.c_str(), &end, 10);
      if (n.empty() || *end != '\0') usage("--abort-after takes a number");
    } else if (arg == "--github-web") {
      hosts.web = value();
    } else if (arg == "--github-api") {
      hosts.api = value();
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-' && positional.empty()) {
      usage(("unknown option " + arg).c_str());
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) usage("expected COMMAND [ARGS]");

  std::string args_text = positional.size() == 2 ? positional[1] : "{}";
  Invocation invocation;
  invocation.command = positional[0];
  if (bytes) {
    invocation.body = quorvex::RawBytes{args_text};
  } else {
    auto parsed = quorvex::parse_invocation_json(args_text, 0);
    if (parsed.is_discarded()) usage("ARGS is not valid JSON");
    invocation.body = std::move(parsed);
  }

  // Leaked on purpose: tasks may still hold references when we exit.
  auto* state = new AppState(hosts);
  MainQueue queue;
  Outcome outcome;
  // Held here until the answer is printed: work they posted may still run
  // after the dispatcher (or a finished task) let go of its references.
  auto responder = std::make_shared<PrintingResponder>(queue, outcome);
  auto page = std::make_shared<PrintingPage>(queue, *state, abort_after);
  invocation.responder = responder;
  invocation.page = page;

  quorvex::dispatch_command(std::move(invocation), *state);
  while (!outcome.answer) queue.take()();
  print_line((outcome.answer->first ? "ok " : "err ") + outcome.answer->second);
  std::_Exit(outcome.answer->first ? 0 : 1);
}

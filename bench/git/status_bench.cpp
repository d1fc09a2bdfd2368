// Times git::repo_status in one process: the first call (which initialises
// libgit2) apart, then the median of the rest, in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/git/git_commands.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: git_status_bench REPO [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  auto time_once = [&] {
    auto start = std::chrono::steady_clock::now();
    auto status = quorvex::git::repo_status(argv[1]);
    auto end = std::chrono::steady_clock::now();
    if (!status.ok()) {
      std::fprintf(stderr, "%s\n", status.error().text().c_str());
      std::exit(1);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
  };
  const long first = time_once();
  std::vector<long> times;
  for (int i = 0; i < runs; ++i) times.push_back(time_once());
  std::sort(times.begin(), times.end());
  std::printf("%ld %ld\n", first, times[times.size() / 2]);
}

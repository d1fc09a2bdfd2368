// The runtime under load from servers that never answer: streams that were
// stopped or replaced give their workers back, so another asynchronous
// command is still answered however many silent servers there are. And a
// text argument with a NUL is refused by every command that names a path,
// ref, author, e-mail or message before anything is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "auth/github_fake.h"
#include "http/raw_server.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Responder that keeps the single result and the moment it came. done_ stays set, so a later wait
// returns at once, and wait(0) only polls.
class Answer : public Responder {
 public:
  void respond(bool ok, std::string text) override {
    std::lock_guard lock(mutex_);
    ok_ = ok;
    text_ = std::move(text);
    // Stamped under the lock inside respond, so at() measures from dispatch to the actual answer.
    at_ = Clock::now();
    done_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done_; });
  }
  std::pair<bool, std::string> value() {
    std::lock_guard lock(mutex_);
    return {ok_, text_};
  }
  Clock::time_point at() {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool ok_ = false;
  std::string text_;
  Clock::time_point at_;
};

// Every channel accepts and discards events, so no stream ends early for lack of a page.
class SilentPage : public PageLink {
 public:
  struct Sender : ChannelSender {
    bool send(std::string) override { return true; }
  };
  std::shared_ptr<ChannelSender> bind_channel(uint32_t) override { return std::make_shared<Sender>(); }
};

TEST(Runtime, SilentServersCannotStarveAnotherCommand) {
  testing::Gate release;
  // The handler blocks each connection until release opens, so every stream request hangs without
  // a byte of reply.
  testing::RawServer silent([&](testing::RawConnection&, const testing::RawRequest&) { release.wait(); });
  testing::FakeGithub github;
  github.on("/user", R"({"login":"ann","name":null,"avatar_url":null})");
  AppState state(github.hosts());
  auto page = std::make_shared<SilentPage>();

  // hardware_concurrency may report 0, hence the floor of 1. With 4 workers there are 10 streams,
  // more than twice the workers, so if each hung stream kept its worker, fetch_github_user could
  // never run.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  const unsigned streams = 2 * workers + 2;
  std::vector<std::shared_ptr<Answer>> answers;
  const auto started = Clock::now();
  for (unsigned i = 0; i < streams; ++i) {
    answers.push_back(std::make_shared<Answer>());
    // Each stream gets its own channel id. Dispatching a new one displaces the previous stream,
    // which must then answer and free its worker.
    json args = {{"onEvent", "__CHANNEL__:" + std::to_string(i)},
                 {"endpoint", silent.url("/v1")},
                 {"apiKey", "k"},
                 {"model", "m"},
                 {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}};
    dispatch_command(Invocation{"ai_stream_chat", args, answers.back(), page}, state);
  }
  auto user = std::make_shared<Answer>();
  // Sent after every stream, so it competes with all of them for workers.
  dispatch_command(Invocation{"fetch_github_user", json{{"token", "t"}}, user, page}, state);

  ASSERT_TRUE(user->wait(std::chrono::seconds(30)))
      << "fetch_github_user starved by " << streams << " silent streams";
  EXPECT_EQ(user->value(),
            std::make_pair(true, std::string(R"({"login":"ann","name":null,"avatar_url":null})")));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(user->at() - started).count();
  size_t ended = 0;
  // wait(0) only counts the streams already answered, for the printed report; the count is not
  // asserted.
  for (auto& answer : answers) ended += answer->wait(std::chrono::seconds(0));
  std::printf(
      "%u silent streams on %u workers: fetch_github_user answered after %lld ms, %zu streams ended\n",
      streams, workers, static_cast<long long>(waited), ended);

  // Only the newest stream is still live; stopping it frees the last worker.
  auto abort = std::make_shared<Answer>();
  // An empty body stops the one live stream. After that, every stream's answer must arrive within
  // ten seconds.
  dispatch_command(Invocation{"ai_stream_abort", json::object(), abort, page}, state);
  for (auto& answer : answers) EXPECT_TRUE(answer->wait(std::chrono::seconds(10)));
  // Lets the server's blocked handlers return so the server can finish.
  release.open();
}

TEST(Bridge, TextsWithANulAreRefusedBeforeAnythingIsTouched) {
  const fs::path root = fs::temp_directory_path() / ("quorvex-bridge-nul-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "journal");
  std::ofstream(root / "journal/a.md") << "a";
  const std::string repo = root.string();
  // The two-argument constructor keeps the NUL and the 'x' after it, which a plain C-string would
  // cut off at the NUL.
  const std::string cut = repo + std::string("\0x", 2);
  const std::string nul_path =
      R"("invalid path: data contained a nul byte that could not be represented as a string")";
  // Note and path commands report "invalid path:", while repository commands (status, pull,
  // commit, clone) report "git:".
  const std::string nul_git = R"("git: data contained a nul byte that could not be represented as a string")";
  struct Case {
    const char* command;
    json args;
    // Held by reference, which is fine because nul_path and nul_git outlive the table.
    const std::string& text;
  } cases[] = {
      {"list_notes", {{"repoPath", repo}, {"sub", std::string("journal\0x", 9)}}, nul_path},
      {"list_all_notes", {{"repoPath", cut}}, nul_path},
      {"read_note", {{"repoPath", repo}, {"relPath", std::string("journal/a.md\0", 13)}}, nul_path},
      {"create_note",
       {{"repoPath", repo}, {"relPath", std::string("n.md\0.x", 7)}, {"content", ""}},
       nul_path},
      {"mkdir_note", {{"repoPath", repo}, {"relPath", std::string("journal\0-2", 10)}}, nul_path},
      {"delete_path", {{"repoPath", repo}, {"relPath", std::string("journal\0-old", 12)}}, nul_path},
      {"rename_path",
       {{"repoPath", repo}, {"fromRel", "journal"}, {"toRel", std::string("j\0", 2)}},
       nul_path},
      {"search_notes", {{"repoPath", cut}, {"query", "a"}}, nul_path},
      {"repo_status", {{"repoPath", cut}}, nul_git},
      {"pull_repo", {{"repoPath", cut}}, nul_git},
      {"commit_and_push",
       {{"repoPath", repo}, {"message", std::string("m\0", 2)}, {"authorName", "a"}, {"authorEmail", "e"}},
       nul_git},
      {"commit_and_push",
       {{"repoPath", repo}, {"message", "m"}, {"authorName", "a"}, {"authorEmail", std::string("e\0f", 3)}},
       nul_git},
      {"clone_repo", {{"url", std::string("file:///x\0", 10)}, {"dest", repo + "/c"}}, nul_git},
  };
  AppState state(GithubHosts{"http://127.0.0.1:9", "http://127.0.0.1:9"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = std::make_shared<Answer>();
    // No page is passed, because none of these commands binds a channel.
    dispatch_command(Invocation{c.command, c.args, answer, nullptr}, state);
    ASSERT_TRUE(answer->wait(std::chrono::seconds(5)));
    // The text is compared in its JSON-quoted form, exactly as the responder got it.
    EXPECT_EQ(answer->value(), std::make_pair(false, c.text));
  }
  // Nothing was made, removed or renamed.
  std::vector<std::string> left;
  // Paths are made relative to root and sorted, so the check does not depend on the walk order.
  // Any note, folder or clone created, or any entry removed or renamed, would change this list.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    left.push_back(entry.path().lexically_relative(root));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"journal", "journal/a.md"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace quorvex

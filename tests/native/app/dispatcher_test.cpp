/*
 * Drives dispatch_command the way the page would and checks the exact answer text. Each invocation
 * gets a Recorder responder, and the test waits until that responder has been answered exactly
 * once, from whatever thread answers it. A refusal arrives as a JSON string naming either the
 * unknown command or the first argument that failed. The DispatcherTest fixture shares one
 * AppState, whose GitHub hosts are set to a loopback address, and one CountingPage that counts
 * every event a channel sends. describe_json_value is checked separately, because it supplies the
 * wording inside those refusals.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "support/json/json_describe.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Records the one answer an invocation gets, from whichever thread.
class Recorder : public Responder {
 public:
  // Counts every call rather than setting a flag, so call() can tell a double answer from a single
  // one; the last ok/json pair wins.
  void respond(bool ok, std::string json) override {
    std::lock_guard lock(mutex_);
    ++answers_;
    ok_ = ok;
    json_ = std::move(json);
    done_.notify_all();
  }
  // Waits for the answer; nullopt when none came within a generous limit.
  std::optional<std::pair<bool, std::string>> wait() {
    std::unique_lock lock(mutex_);
    // The predicate form returns at once when the answer came before wait() started and ignores
    // spurious wakeups; the pair is copied out under the lock.
    if (!done_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_ > 0; })) return std::nullopt;
    return std::make_pair(ok_, json_);
  }
  // Lets call() check that a command answered exactly once and not several times.
  int answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int answers_ = 0;
  bool ok_ = false;
  std::string json_;
};

class CountingPage : public PageLink {
 public:
  struct Sender : ChannelSender {
    // Holds a reference, so the CountingPage must outlive every Sender it hands out.
    explicit Sender(CountingPage& page) : page(page) {}
    // Drops the text and always reports success, so a stream is never cut short by its page.
    bool send(std::string) override {
      ++page.messages;
      return true;
    }
    CountingPage& page;
  };
  std::shared_ptr<ChannelSender> bind_channel(uint32_t id) override {
    bound.push_back(id);
    return std::make_shared<Sender>(*this);
  }
  std::vector<uint32_t> bound;
  std::atomic<int> messages{0};
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and returns the answer; fails the test when none arrives.
  std::pair<bool, std::string> call(const std::string& command, std::variant<nlohmann::json, RawBytes> body) {
    auto recorder = std::make_shared<Recorder>();
    // The answer may come from another thread, so the result is read only through the recorder's
    // wait.
    dispatch_command(Invocation{command, std::move(body), recorder, page}, state);
    auto answer = recorder->wait();
    // EXPECT rather than ASSERT, so the helper can still return a value; after a timeout it yields
    // (false, "").
    EXPECT_TRUE(answer.has_value()) << command << " was never answered";
    EXPECT_EQ(recorder->answers(), 1);
    return answer.value_or(std::make_pair(false, std::string()));
  }

  // Returns the refusal text: the answer must be a failure whose JSON is a string, and
  // get<std::string> throws if it is anything else.
  std::string refusal(const std::string& command, nlohmann::json body) {
    auto [ok, json] = call(command, std::move(body));
    EXPECT_FALSE(ok);
    return nlohmann::json::parse(json).get<std::string>();
  }

  // Both GitHub hosts point at the same loopback port, so a command that gets past its argument
  // checks never leaves the machine.
  AppState state{GithubHosts{"http://127.0.0.1:9", "http://127.0.0.1:9"}};
  std::shared_ptr<CountingPage> page = std::make_shared<CountingPage>();
};

TEST_F(DispatcherTest, UnknownNamesAreRefusedByName) {
  // Each name differs from a real command only by case, a trailing space, a suffix, or being
  // empty, so the lookup must be an exact match and the refusal echoes the name unchanged.
  for (const char* name :
       {"open_directory", "List_notes", "list_notes ", "", "ai_stream_chat2", "plugin:x|y"})
    EXPECT_EQ(refusal(name, nlohmann::json::object()), "Command " + std::string(name) + " not found") << name;
}

TEST_F(DispatcherTest, RefusalTextsNameTheFirstBadArgument) {
  using nlohmann::json;
  // Keys are checked in a fixed order and only the first failure is named. For example, read_note
  // with {} reports repoPath even though relPath is also missing, and a JSON array body behaves
  // like an object with no keys. Null is described as "unit value". A negative integer for a u64
  // is an "invalid value", while a float or a string is an "invalid type". An onEvent string not
  // of the form __CHANNEL__:<digits> gets its own text without the "invalid args" prefix.
  struct Case {
    const char* command;
    json body;
    const char* text;
  } cases[] = {
      {"read_note",
       {{"repoPath", "/tmp"}, {"relPath", nullptr}},
       "invalid args `relPath` for command `read_note`: invalid type: unit value, expected a string"},
      {"read_note", json::object(),
       "invalid args `repoPath` for command `read_note`: command read_note missing required key repoPath"},
      {"read_note", json::array({1, 2}),
       "invalid args `repoPath` for command `read_note`: command read_note missing required key repoPath"},
      {"list_notes",
       {{"repoPath", "/tmp"}, {"sub", 3}},
       "invalid args `sub` for command `list_notes`: invalid type: integer `3`, expected a string"},
      {"write_note",
       {{"repoPath", true}},
       "invalid args `repoPath` for command `write_note`: invalid type: boolean `true`, expected a string"},
      {"rename_path",
       {{"repoPath", "/tmp"}, {"fromRel", json::array()}},
       "invalid args `fromRel` for command `rename_path`: invalid type: sequence, expected a string"},
      {"search_notes",
       {{"repoPath", json::object()}},
       "invalid args `repoPath` for command `search_notes`: invalid type: map, expected a string"},
      {"commit_and_push",
       {{"repoPath", "/nonexistent"}},
       "invalid args `message` for command `commit_and_push`: command commit_and_push missing required key "
       "message"},
      {"commit_and_push",
       {{"repoPath", "/x"}, {"message", "m"}, {"authorName", "a"}, {"authorEmail", "e"}, {"token", 1.5}},
       "invalid args `token` for command `commit_and_push`: invalid type: floating point `1.5`, expected a "
       "string"},
      {"poll_device_flow",
       {{"clientId", "c"}, {"deviceCode", "d"}, {"lastIntervalSecs", -1}},
       "invalid args `lastIntervalSecs` for command `poll_device_flow`: invalid value: integer `-1`, "
       "expected "
       "u64"},
      {"poll_device_flow",
       {{"clientId", "c"}, {"deviceCode", "d"}, {"lastIntervalSecs", 2.5}},
       "invalid args `lastIntervalSecs` for command `poll_device_flow`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"poll_device_flow",
       {{"clientId", "c"}, {"deviceCode", "d"}, {"lastIntervalSecs", "5"}},
       "invalid args `lastIntervalSecs` for command `poll_device_flow`: invalid type: string \"5\", expected "
       "u64"},
      {"poll_device_flow",
       {{"clientId", "c"}, {"deviceCode", "d"}},
       "invalid args `lastIntervalSecs` for command `poll_device_flow`: command poll_device_flow missing "
       "required "
       "key lastIntervalSecs"},
      {"fetch_github_user",
       {{"token", nullptr}},
       "invalid args `token` for command `fetch_github_user`: invalid type: unit value, expected a string"},
      {"ai_stream_chat",
       {{"onEvent", "abc"}},
       "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format"},
      {"ai_stream_chat",
       {{"onEvent", "__CHANNEL__:x1"}},
       "invalid channel value `__CHANNEL__:x1`, expected a string in the `__CHANNEL__:ID` format"},
      {"ai_stream_chat",
       {{"onEvent", 7}},
       "invalid args `onEvent` for command `ai_stream_chat`: invalid type: integer `7`, expected a string"},
      {"ai_stream_chat",
       {{"onEvent", "__CHANNEL__:4"}, {"endpoint", "http://127.0.0.1:9"}, {"model", "m"}},
       "invalid args `apiKey` for command `ai_stream_chat`: command ai_stream_chat missing required key "
       "apiKey"},
  };
  // The rows include ai_stream_chat with a valid channel but no apiKey, so even a stream refused
  // after its channel parsed must send nothing.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.body), c.text) << c.command << " " << c.body;
  // A refused stream sends no event.
  EXPECT_EQ(page->messages.load(), 0);
}

TEST_F(DispatcherTest, RawBytesBodyIsRefusedForTheFirstKey) {
  // A bytes payload has no keys, so the refusal names list_notes' first key, repoPath.
  auto [ok, json] = call("list_notes", RawBytes{"abc"});
  EXPECT_FALSE(ok);
  EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(),
            "invalid args `repoPath` for command `list_notes`: command list_notes expected a value for key "
            "repoPath but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, RefusedCommitTouchesNothing) {
  // The process id keeps concurrent runs of the suite from sharing one directory.
  auto repo = fs::temp_directory_path() / ("quorvex-dispatch-" + std::to_string(getpid()));
  fs::create_directories(repo);
  // Refused for the missing message; the empty directory must stay empty, so argument checks come
  // before any repository work.
  refusal("commit_and_push", {{"repoPath", repo.string()}, {"authorName", "a"}});
  EXPECT_TRUE(fs::is_empty(repo));
  fs::remove_all(repo);
}

TEST_F(DispatcherTest, ResultsAreCompactJsonInFieldOrder) {
  auto repo = fs::temp_directory_path() / ("quorvex-dispatch-list-" + std::to_string(getpid()));
  fs::create_directories(repo / "folder");
  // The temporary stream closes at the end of the statement, so a.md holds "x" before the listing
  // runs.
  std::ofstream(repo / "a.md") << "x";
  nlohmann::json missing = {{"repoPath", repo.string()}, {"token", "ignored extra key"}};
  nlohmann::json null_sub = {{"repoPath", repo.string()}, {"sub", nullptr}};
  auto [ok1, listed_missing] = call("list_notes", missing);
  auto [ok2, listed_null] = call("list_notes", null_sub);
  ASSERT_TRUE(ok1) << listed_missing;
  ASSERT_TRUE(ok2) << listed_null;
  // An absent sub and a null sub must list identically, and the unknown key token is ignored
  // rather than refused.
  EXPECT_EQ(listed_missing, listed_null);
  EXPECT_NE(listed_missing.find(R"({"path":"a.md","name":"a.md","is_dir":false})"), std::string::npos)
      << listed_missing;
  // Shows the output is compact. It holds only because the entry names "a.md" and "folder"
  // themselves contain no space.
  EXPECT_EQ(listed_missing.find(' '), std::string::npos);

  auto [ok3, written] =
      call("write_note", nlohmann::json{{"repoPath", repo.string()}, {"relPath", "a.md"}, {"content", ""}});
  EXPECT_TRUE(ok3);
  // A command with no result answers with the JSON text null, not an empty string.
  EXPECT_EQ(written, "null");
  fs::remove_all(repo);
}

TEST_F(DispatcherTest, CommandFailuresCarryTheAppErrorText) {
  auto text = refusal("read_note", {{"repoPath", "/nonexistent-quorvex"}, {"relPath", "a.md"}});
  // The text is the platform's strerror for ENOENT followed by the raw error number in
  // parentheses.
  EXPECT_EQ(text, std::string("io: ") + std::strerror(ENOENT) + " (os error 2)");
}

// ai_stream_abort and a read_note refused on its arguments must not start the runtime. A
// fetch_github_user refused for its missing token must start it, so that command starts the
// runtime before its arguments are checked.
TEST_F(DispatcherTest, RuntimeStartsOnlyWithTheFirstTask) {
  call("ai_stream_abort", nlohmann::json::object());
  refusal("read_note", nlohmann::json::object());
  EXPECT_FALSE(state.runtime.started());
  refusal("fetch_github_user", nlohmann::json::object());
  EXPECT_TRUE(state.runtime.started());
}

// Integers print whole, even at the u64 maximum. Floats always carry a fractional part and never
// an exponent: 3.0 stays "3.0", 1e21 is written out in full with ".0", and 1.5e-7 becomes
// 0.00000015. Strings are quoted with their escapes.
TEST(DescribeJsonValue, FollowsTheBridgeWording) {
  using nlohmann::json;
  struct Case {
    json value;
    const char* text;
  } cases[] = {
      {nullptr, "unit value"},
      {false, "boolean `false`"},
      {json(-7), "integer `-7`"},
      {json(18446744073709551615ull), "integer `18446744073709551615`"},
      {json(2.5), "floating point `2.5`"},
      {json(3.0), "floating point `3.0`"},
      {json(1e21), "floating point `1000000000000000000000.0`"},
      {json(1.5e-7), "floating point `0.00000015`"},
      {json("a\"b\n"), "string \"a\\\"b\\n\""},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace quorvex

// libFuzzer target over what an AI endpoint and the page send in: a streamed
// answer body and a chat message list. The first byte picks the road.
// Answer bodies (either provider), for every input:
// - the pieces sent do not depend on how the body is cut into chunks (the
//   whole body at once, against cuts taken from the input);
// - no piece is empty;
// - the stream fails on its length alone exactly when a line is longer than
//   kMaxEventLineBytes (two flag bits put a run near that bound in the body).
// Message lists, for every input:
// - the invocation reader accepts exactly the JSON a plain reader accepts;
// - without a repeated key the messages read as from the plain reader;
// - a message with a repeated role or content is refused.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ai/ai_commands.h"
#include "commands/ai/event_stream.h"
#include "support/json/invocation_json.h"

namespace {

using namespace quorvex;
using namespace quorvex::ai;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "answer_stream_fuzz: %s\n", what);
  std::abort();
}

struct Outcome {
  std::vector<std::string> sent;
  std::string error;
};

Outcome run(AiProvider provider, std::string_view body, const std::vector<size_t>& cuts) {
  std::atomic<bool> cancel{false};
  Outcome out;
  AnswerParser parser(provider, cancel, [&](std::string_view text) -> Result<void> {
    check(!text.empty(), "an empty piece was sent");
    out.sent.emplace_back(text);
    return {};
  });
  size_t at = 0;
  auto end = [&]() -> Result<void> {
    QUORVEX_TRY(parser.end_of_body());
    return parser.flush_events();
  };
  for (size_t cut : cuts) {
    cut = std::min(cut, body.size());
    if (cut < at) continue;
    auto fed = parser.feed(body.substr(at, cut - at));
    at = cut;
    if (!fed.ok()) {
      out.error = fed.error().text();
      return out;
    }
  }
  auto fed = parser.feed(body.substr(at));
  if (fed.ok()) fed = end();
  if (!fed.ok()) out.error = fed.error().text();
  return out;
}

bool has_long_line(std::string_view body) {
  size_t start = 0;
  for (;;) {
    size_t nl = body.find('\n', start);
    size_t length = (nl == std::string_view::npos ? body.size() : nl) - start;
    if (length > kMaxEventLineBytes) return true;
    if (nl == std::string_view::npos) return false;
    start = nl + 1;
  }
}

void fuzz_stream(uint8_t mode, std::string_view input) {
  AiProvider provider = mode & 2 ? AiProvider::Anthropic : AiProvider::OpenAiCompatible;
  std::string body(input);
  if ((mode & 12) == 12 && input.size() >= 2) {
    // A run of one of the input's bytes in its middle, long enough to bring
    // a line to within three bytes of the bound either way.
    size_t half = input.size() / 2;
    size_t run = kMaxEventLineBytes - 3 + static_cast<uint8_t>(input[0]) % 7;
    body =
        std::string(input.substr(0, half)) + std::string(run, input[half]) + std::string(input.substr(half));
  }
  // Cuts from the input's own bytes, scaled to the body.
  std::vector<size_t> cuts;
  for (size_t i = 0; i < input.size() && cuts.size() < 16; i += 7)
    cuts.push_back((cuts.empty() ? 0 : cuts.back()) +
                   static_cast<uint8_t>(input[i]) * (body.size() / 256 + 1));
  Outcome whole = run(provider, body, {});
  Outcome cut = run(provider, body, cuts);
  check(whole.sent == cut.sent, "the pieces depend on the chunks");
  check(whole.error == cut.error, "the failure depends on the chunks");
  check(whole.error.find("longer than") != std::string::npos == has_long_line(body),
        "the line bound does not match the longest line");
}

bool repeats_a_key(std::string_view text) {
  std::vector<std::vector<std::string>> open;
  bool repeated = false;
  nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open.resize(static_cast<size_t>(depth));
      open.emplace_back();
    } else if (event == E::key) {
      open.resize(static_cast<size_t>(depth));
      auto& keys = open.back();
      const auto& key = parsed.get_ref<const std::string&>();
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) repeated = true;
      keys.push_back(key);
    }
    return true;
  };
  (void)nlohmann::json::parse(text.begin(), text.end(), watch, false);
  return repeated;
}

void fuzz_messages(std::string_view input) {
  std::string text = R"({"args":{"messages":)" + std::string(input) + "}}";
  nlohmann::json marked = parse_invocation_json(text, 1);
  nlohmann::json plain = nlohmann::json::parse(text, nullptr, false);
  check(marked.is_discarded() == plain.is_discarded(), "the readers disagree on what is JSON");
  if (plain.is_discarded()) return;
  auto read_marked = read_chat_messages(marked["args"]["messages"]);
  if (!repeats_a_key(text)) {
    auto read_plain = read_chat_messages(plain["args"]["messages"]);
    check(marked == plain, "a value without repeats was changed");
    check(read_marked.ok() == read_plain.ok(), "the messages read differently");
    if (read_marked.ok()) {
      check(read_marked->size() == read_plain->size(), "the messages read differently");
      for (size_t i = 0; i < read_marked->size(); ++i)
        check((*read_marked)[i].role == (*read_plain)[i].role &&
                  (*read_marked)[i].content == (*read_plain)[i].content,
              "the messages read differently");
    } else {
      check(read_marked.error().text() == read_plain.error().text(), "the refusals differ");
    }
    return;
  }
  // With repeats: a message list that reads must have no repeated role or content.
  if (!read_marked.ok() || !marked["args"]["messages"].is_array()) return;
  for (const auto& element : marked["args"]["messages"])
    check(!element.is_object() || !element.contains(kFieldOrderKey), "a repeated field was accepted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    fuzz_messages(input);
  else
    fuzz_stream(data[0], input);
  return 0;
}

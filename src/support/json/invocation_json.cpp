#include "support/json/invocation_json.h"

#include <string>
#include <vector>

namespace quorvex {
namespace {

using nlohmann::json;

struct Frame {
  bool object = false;
  std::string key;                 // an object's latest key
  std::vector<std::string> keys;   // every key so far (message elements only)
  std::vector<std::string> order;  // "role" and "content" as they came
  bool repeated = false;           // one of those came twice
  bool message = false;            // an element of the messages list
};

}  // namespace

json parse_invocation_json(std::string_view text, int args_depth) {
  std::vector<Frame> frames;
  auto size = [&] { return static_cast<int>(frames.size()); };
  auto is_message_element = [&] {
    // frames: ..., args (object, key "messages"), the list, the element
    int args = size() - 3;
    if (args != args_depth || !frames[args].object || frames[args].key != "messages") return false;
    if (frames[args + 1].object) return false;
    return args_depth == 0 || (frames[0].object && frames[0].key == "args");
  };
  // The reader reports no end for a container it discards (a repeated
  // key's value), so the depth it gives puts the frames right each time.
  auto at_depth = [&](int depth) {
    if (depth >= 0 && depth < size()) frames.resize(static_cast<size_t>(depth));
  };
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        at_depth(depth);
        Frame frame;
        frame.object = event == json::parse_event_t::object_start;
        frames.push_back(std::move(frame));
        if (frames.back().object) frames.back().message = is_message_element();
        return true;
      }
      case json::parse_event_t::key: {
        at_depth(depth);
        if (frames.empty()) return true;
        Frame& frame = frames.back();
        frame.key = parsed.get<std::string>();
        if (!frame.message) return true;
        bool known = frame.key == "role" || frame.key == "content";
        if (known && !frame.repeated) {
          frame.order.push_back(frame.key);
          for (size_t i = 0; i + 1 < frame.order.size(); ++i)
            if (frame.order[i] == frame.key) frame.repeated = true;
        }
        for (const auto& earlier : frame.keys)
          if (earlier == frame.key) return false;  // the first value stays
        frame.keys.push_back(frame.key);
        return true;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end: {
        at_depth(depth + 1);
        if (frames.empty()) return true;
        Frame frame = std::move(frames.back());
        frames.pop_back();
        if (frame.repeated) parsed[std::string(kFieldOrderKey)] = frame.order;
        return true;
      }
      case json::parse_event_t::value: return true;
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
}

}  // namespace quorvex

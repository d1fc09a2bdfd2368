/*
 * Keeps a flat list of page listeners. listen appends an entry with an id from a counter starting
 * at 1, unlisten removes by id and name, and targets copies the matches for delivery.
 * event_message builds the JSON text handed to each target.
 */
#include "shell/protocol/event_hub.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/json/compact_json.h"

namespace quorvex::shell {

bool valid_event_name(std::string_view name) {
  // An empty name is rejected; the cast keeps bytes above 127 valid for isalnum.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

uint32_t EventHub::listen(std::string event, uint32_t handler) {
  // Ids are not reused until the counter wraps.
  uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(event), handler});
  return id;
}

void EventHub::unlisten(std::string_view event, uint32_t listener) {
  // Both the id and the name must match; a wrong name removes nothing.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == listener && l.event == event; });
}

std::vector<EventHub::Target> EventHub::targets(std::string_view event) const {
  // A copy, so later listen or unlisten calls leave the returned list unchanged.
  std::vector<Target> out;
  for (const auto& l : listeners_)
    if (l.event == event) out.push_back({l.id, l.handler});
  return out;
}

std::string EventHub::event_message(std::string_view event, std::string_view payload_json,
                                    uint32_t listener) {
  // The payload is inserted verbatim and must be valid JSON. For example, ("a", "{}", 3) gives
  // {"event":"a","payload":{},"id":3}.
  return R"({"event":)" + json_string(event) + R"(,"payload":)" + std::string(payload_json) + R"(,"id":)" +
         std::to_string(listener) + "}";
}

}  // namespace quorvex::shell

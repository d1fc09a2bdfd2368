// Native events: which page callbacks listen to which event name. GTK-free;
// the shell delivers to the handlers it returns. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::shell {

// Event names are made of letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  struct Target {
    uint32_t listener;
    uint32_t handler;  // the page's callback number
  };

  uint32_t listen(std::string event, uint32_t handler);
  void unlisten(std::string_view event, uint32_t listener);
  std::vector<Target> targets(std::string_view event) const;
  // The page was replaced: its callbacks are gone.
  void clear() { listeners_.clear(); }

  // The page-side message for one delivery: {"event","payload","id"}.
  static std::string event_message(std::string_view event, std::string_view payload_json, uint32_t listener);

 private:
  struct Listener {
    uint32_t id;
    std::string event;
    uint32_t handler;
  };
  std::vector<Listener> listeners_;
  uint32_t next_id_ = 1;
};

}  // namespace quorvex::shell

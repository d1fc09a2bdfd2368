// The shape in which the shell hands an invocation from the page to the
// dispatcher. GTK-free: the shell and quorvex-invoke both implement the
// Responder and PageLink interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace quorvex {

// Answers one invocation. respond() is called exactly once, from any thread
// (the main thread for synchronous commands, a worker for tasks); the
// implementation marshals to wherever the page lives.
class Responder {
 public:
  virtual ~Responder() = default;
  // ok: `json` is the compact JSON result. !ok: `json` is the failure value,
  // a JSON string (an AppError text or a refusal text).
  virtual void respond(bool ok, std::string json) = 0;
};

// A sender bound to one channel of the invoking page. Messages reach the
// page's channel callback in the order sent. Callable from any thread.
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  // `json` is one compact JSON message. Returns false when the message could
  // not be handed over (the page or its channel is gone).
  virtual bool send(std::string json) = 0;
};

// The page an invocation came from; only used to bind channel arguments.
class PageLink {
 public:
  virtual ~PageLink() = default;
  virtual std::shared_ptr<ChannelSender> bind_channel(uint32_t channel_id) = 0;
};

// Raw bytes: a body form the shell's protocol allows but the page never uses.
struct RawBytes {
  std::string bytes;
};

struct Invocation {
  std::string command;
  std::variant<nlohmann::json, RawBytes> body;
  std::shared_ptr<Responder> responder;
  std::shared_ptr<PageLink> page;
};

}  // namespace quorvex

// dispatch_command: the one place where an invocation from the page becomes a
// call of one of the eighteen commands. Runs on the main thread; synchronous
// commands answer before it returns, the four network-bound ones answer later
// from a worker of the asynchronous runtime.
#pragma once

#include "app/app_state.h"
#include "foundation/invocation.h"

namespace quorvex {

// True when the name is one of the eighteen commands: the invocation is then
// answered exactly once, now or later. False otherwise: the invocation is
// released unanswered and the caller answers with command_not_found_text().
bool dispatch_command(Invocation invocation, AppState& state);

// The call-once form through which the shell may call the same handler.
inline bool dispatch_command_once(Invocation invocation, AppState& state) {
  return dispatch_command(std::move(invocation), state);
}

}  // namespace quorvex

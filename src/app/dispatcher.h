// dispatch_command: the one place where an invocation from the page becomes a
// call of one of the eighteen commands. Runs on the main thread; synchronous
// commands answer before it returns, the four network-bound ones answer later
// from a worker of the asynchronous runtime. A name that is no command is
// refused here too, so every invocation is answered exactly once.
#pragma once

#include "app/app_state.h"
#include "foundation/invocation.h"

namespace quorvex {

void dispatch_command(Invocation invocation, AppState& state);

}  // namespace quorvex

// What the application owns for the life of the process and lends to the
// dispatcher: the managed cancel state, the settings and the runtime.
#pragma once

#include "app/async_runtime.h"
#include "commands/ai/stream_cancel.h"
#include "foundation/settings.h"

namespace quorvex {

struct AppState {
  explicit AppState(GithubHosts hosts) : github(std::move(hosts)) {}
  ai::AiStreamCancel cancel;
  GithubHosts github;
  AsyncRuntime runtime;
};

}  // namespace quorvex

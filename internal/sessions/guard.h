// The outcome of guarding a typing target, shared by the guard and the typing steps.
#pragma once

#include <cstdint>
#include <string>

#include "sessions/sessions.h"

namespace halvorn::sessions {

struct Engine::Guarded {
  int64_t Index = -1;
  // The pane host never reuses window ids, so a later guard that finds another id at the
  // same index has found another window.
  std::string WindowID;
  std::string Refusal;  // "" when the target passed
};

}  // namespace halvorn::sessions

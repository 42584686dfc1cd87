// What the host-API routes decode before they reach the engine.
#pragma once

#include <optional>
#include <string_view>

#include "hooks/hooks.h"

namespace halvorn::sessions {

// A hook report's raw body decoded strictly: a JSON object with a whole-number "window" and
// strings for the rest. None for any other shape, an empty body, or a missing window.
std::optional<hooks::Report> DecodeHookReport(std::string_view raw);

}  // namespace halvorn::sessions

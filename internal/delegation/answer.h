// The MCP answers the hub gives itself while no relay is parked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "delegation/message.h"

namespace halvorn::delegation {

inline constexpr std::string_view kProtocolVersion = "2025-03-26";
inline constexpr std::string_view kServerName = "tandrel-delegation";
inline constexpr std::string_view kServerVersion = "1.1.0";

// The texts of a tool call no relay can take, by whether a relay was ever parked.
inline constexpr std::string_view kRelayDroppedText =
    "The link to Tandrel Kelm dropped and hasn't come back yet (it usually does within a "
    "minute) — wait a moment and retry. If it keeps failing, Tandrel Kelm may have closed: tell "
    "your user.";
inline constexpr std::string_view kNoRelayText =
    "No Tandrel Kelm is connected to this machine right now, so other agents can't be reached. "
    "Delegation works while Tandrel Kelm has this machine's window open — tell your user.";

// The reply line (without its LF) to one message; none for a message without an id.
std::optional<std::string> answer(const Message& msg, bool hadRelay);

// The message's method; "" when it is missing or not a JSON string.
std::string methodOf(const Message& msg);

// The tool catalogue without insignificant white space, made once and kept.
const std::string& Tools();
// The instructions given at initialize.
std::string_view Instructions();

}  // namespace halvorn::delegation

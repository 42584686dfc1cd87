// Host-API request bodies read leniently, as the route table reads them: a key counts only when
// its value has the expected JSON type, and numbers used as integers are truncated toward zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace halvorn::sessions {

std::optional<std::string> bodyText(const base::Json& body, const char* key);
// Truncated toward zero; values beyond the 64-bit range take its nearest end.
std::optional<int64_t> bodyWhole(const base::Json& body, const char* key);
std::optional<bool> bodyFlag(const base::Json& body, const char* key);

}  // namespace halvorn::sessions

// Request bodies read leniently: a key counts only when its value has the expected JSON type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/lenient.h"

namespace halvorn::base {

std::optional<std::string> bodyString(const Json& body, const char* key);
// The string, or `def` when it is absent or empty.
std::string bodyStringOr(const Json& body, const char* key, const std::string& def);
std::optional<double> bodyNumber(const Json& body, const char* key);
// An integer as written; any other number truncated toward zero, clamped to the 64-bit range.
std::optional<int64_t> bodyInt(const Json& body, const char* key);
std::optional<bool> bodyBool(const Json& body, const char* key);
const Json* bodyArray(const Json& body, const char* key);

}  // namespace halvorn::base

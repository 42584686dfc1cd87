// A line on delegation.sock is anything at all. The member scanner must agree with a generic
// decoder on every text that decoder takes as an object, and the answer must echo its id.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "delegation/answer.h"
#include "delegation/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::delegation;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto msg = Message::Parse(text);
  // The generic decoder takes a NUL byte for the end of its input; JSON has no place for one.
  bool hasNul = text.find('\0') != std::string_view::npos;
  nlohmann::json generic =
      hasNul ? nlohmann::json(nullptr) : nlohmann::json::parse(text, nullptr, false);
  if (hasNul && msg) __builtin_trap();
  if (generic.is_discarded() || !generic.is_object()) {
    if (msg) (void)answer(*msg, size % 2 == 0);
    return 0;
  }
  if (!msg) __builtin_trap();
  auto id = msg->Get("id");
  if (id.has_value() != generic.contains("id")) __builtin_trap();
  if (id && nlohmann::json::parse(*id) != generic["id"]) __builtin_trap();
  if (methodOf(*msg) != (generic.contains("method") && generic["method"].is_string()
                             ? generic["method"].get<std::string>()
                             : std::string()))
    __builtin_trap();
  auto reply = answer(*msg, size % 2 == 0);
  if (reply.has_value() != id.has_value()) __builtin_trap();
  if (!reply) return 0;
  nlohmann::json parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (parsed.is_discarded() || parsed["jsonrpc"] != "2.0" || parsed["id"] != generic["id"])
    __builtin_trap();
  return 0;
}

// An agent's or a relay's lines are anything at all.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "delegation/message.h"
#include "delegation/requesthead.h"
#include "delegation/shimcalls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::delegation;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto t0 = halvorn::base::Clock::time_point{};
  ShimCalls calls;
  // Every line is sent and then read back as if it came from the far side.
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(at, end - at);
    at = end;
    calls.sent(line, 1, t0);
    calls.answered(line);
    (void)calls.overdue(t0 + std::chrono::hours(1));

    auto m = parseRPC(line);
    if (!m || !m->request()) continue;
    std::string id(*m->id);
    // Had the line been too long to gather, its pieces would have shown the same id.
    if (id.size() <= RequestHead::kMaxValue && m->method->size() <= RequestHead::kMaxValue) {
      std::string_view body = line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0));
      RequestHead head;
      head.feed(body.substr(0, body.size() / 2));
      head.feed(body.substr(body.size() / 2));
      if (head.requestID() != id) __builtin_trap();
    }
    std::string key = callKey(id);
    if (key != callKey(id)) __builtin_trap();
    calls.sent(line, 2, t0);
    ShimCall c = calls.calls().back();
    if (c.key != key || c.id != id) __builtin_trap();
    // The lost reply carries the id as it came.
    const std::string reply = lostReply(c);
    auto lost = Message::Parse(reply);
    if (!lost || lost->Get("id") != CompactJSON(id)) __builtin_trap();
    // A response with the same id settles the call.
    calls.answered(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
    for (const auto& p : calls.calls()) {
      if (p.key == key) __builtin_trap();
    }
  }
  // A reused id replaces the older call, so no key is pending twice.
  std::set<std::string> keys;
  for (const auto& p : calls.calls()) {
    if (!keys.insert(p.key).second) __builtin_trap();
  }
  return 0;
}

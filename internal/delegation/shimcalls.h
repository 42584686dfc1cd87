// The shim's bookkeeping of the requests it wrote to the hub and has not seen answered: how a
// line is read, how an id is matched, how long a call may wait, and the reply a lost call gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "delegation/message.h"

namespace halvorn::delegation {

// One JSON-RPC line; views into the line it was parsed from.
struct Rpc {
  std::optional<std::string_view> method;  // raw
  bool methodIsString = false;
  std::optional<std::string_view> id;  // raw
  std::optional<Message> params;       // when it is an object

  bool request() const { return methodIsString && id.has_value(); }
  bool response() const { return id.has_value() && !method.has_value(); }
};

// None when the line is not a JSON object (or is null).
std::optional<Rpc> parseRPC(std::string_view line);

// The match key of a raw id: the id decoded as a generic value, in an object {"k":...}, so 1 and
// 1.0 share a key while "1" does not. An id that does not decode is its own key.
std::string callKey(std::string_view rawID);

// How long a request may wait for its reply; none: as long as it takes.
std::optional<base::Clock::duration> callLimit(const Rpc& m);

// The method, and the tool's name after a blank when params.name is a string.
std::string callLabel(const Rpc& m);

// A request written to the hub and not yet answered.
struct ShimCall {
  std::string id;  // raw
  std::string key;
  std::string line;  // as sent, with its LF
  uint64_t gen = 0;
  base::Clock::time_point sentAt;
  std::optional<base::Clock::duration> limit;
  std::string label;
};

// The pending calls in the order they were sent. Not locked: the shim's `mu` guards it.
class ShimCalls {
 public:
  // Records a request line sent on generation `gen`, replacing a pending call with its id.
  // Other lines are not recorded.
  void sent(std::string_view line, uint64_t gen, base::Clock::time_point now);
  // Removes the calls a response line answers.
  void answered(std::string_view line);
  void removeKey(std::string_view key);
  std::optional<ShimCall> takeKey(std::string_view key);
  // Every call of generation `gen`, in order.
  std::vector<ShimCall> takeGen(uint64_t gen);
  // The calls that have waited strictly longer than their limit at `now`.
  std::vector<ShimCall> overdue(base::Clock::time_point now) const;

  const std::vector<ShimCall>& calls() const { return calls_; }
  bool empty() const { return calls_.empty(); }

 private:
  std::vector<ShimCall> calls_;
};

// What the agent gets for a call whose reply was lost, with its LF: a tool error for a tool
// call, JSON-RPC error -32000 for any other request.
std::string lostReply(const ShimCall& c);

// What the agent gets, with its LF, for a request longer than kMaxLine, which the shim does not
// send: JSON-RPC error -32600 (not a request the link can carry).
std::string overlongReply(std::string_view rawID);

inline constexpr std::string_view kLostCallText =
    "The link to Tandrel Kelm dropped while this call was under way, so it may or may not have "
    "been done. Before retrying, check: list_delegations shows each one's state and last "
    "message — a reply taken by the lost call is there, not in read_inbox.";

}  // namespace halvorn::delegation

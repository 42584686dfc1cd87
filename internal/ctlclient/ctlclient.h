// The one way local processes talk to the daemon: one HTTP/1.1 request per connection on
// control.sock, JSON bodies.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/socket.h"

namespace halvorn::ctlclient {

using namespace std::chrono_literals;

// Connecting never waits longer than this, whatever the caller's time-out.
inline constexpr auto kDialTimeout = 3s;
// The limit of Healthy and of the running-daemon tests.
inline constexpr auto kHealthTimeout = 2s;

// A request body: absent, bytes sent as they are (raw JSON text included), or a value sent as
// its JSON encoding.
class Body {
 public:
  Body() = default;
  static Body Raw(std::string bytes) { return Body(std::move(bytes)); }
  static Body Value(const base::Json& value);

  const std::string& Bytes() const { return bytes_; }

 private:
  explicit Body(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// What one exchange gave: the status (0 when nothing was received), the reply bytes as sent
// (a compressed reply stays compressed) and the failure, if any.
struct Reply {
  int Status = 0;
  std::string Body;
  std::optional<base::Error> Err;
};

// The same with the reply parsed as a JSON object (empty when the reply was empty).
struct JSONReply {
  int Status = 0;
  base::Json Object = base::Json::object();
  std::optional<base::Error> Err;
};

// Connects to control.sock in the data folder, giving up after `timeout`.
base::Result<base::Conn> Dial(base::Clock::duration timeout);

// One request; `timeout` <= 0 puts no deadline on the exchange (the dial keeps its own).
Reply Do(std::string_view method, std::string_view path, const Body& body,
         base::Clock::duration timeout);
// The same against the socket at `socketPath`.
Reply DoAt(const std::string& socketPath, std::string_view method, std::string_view path,
           const Body& body, base::Clock::duration timeout);

// Do, then the reply parsed as a JSON object; a status of 400 or more is not an error here.
JSONReply JSON(std::string_view method, std::string_view path, const Body& body,
               base::Clock::duration timeout);

// True when GET /health answers 200 within 2 s.
bool Healthy();

}  // namespace halvorn::ctlclient

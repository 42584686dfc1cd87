// One WebSocket client connection over Beast, plain or TLS, driven from one io_context thread:
// every call and every callback happens on that thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "base/error.h"
#include "p2p/net/tls.h"

namespace boost::asio {
class io_context;
}
namespace boost::asio::ssl {
class context;
}

namespace halvorn::p2p::devicechannel {

// Where a channel URL points.
struct WsTarget {
  bool tls = true;
  std::string host;        // name or address, without brackets
  std::string port;        // decimal
  std::string hostHeader;  // host[:port] as in the URL
  std::string target;      // path and query
};
// "ws://" or "wss://" URLs only.
base::Result<WsTarget> ParseTarget(const std::string& url);

// The largest message the control plane may send.
inline constexpr size_t kMaxMessageBytes = 1 << 20;

class WsConn {
 public:
  virtual ~WsConn() = default;
  // Resolve, connect, TLS and the upgrade, all within `limit`. `status` is the HTTP status of a
  // refused upgrade, else 0.
  virtual void Open(std::chrono::milliseconds limit,
                    std::function<void(std::error_code, int status)> done) = 0;
  // One whole message, text or binary.
  virtual void Read(std::function<void(std::error_code, std::string)> done) = 0;
  virtual void Write(std::shared_ptr<const std::string> text,
                     std::function<void(std::error_code)> done) = 0;
  virtual void Ping(std::string payload, std::function<void(std::error_code)> done) = 0;
  // Called for each pong with its payload, while a Read is pending.
  virtual void OnPong(std::function<void(std::string)> pong) = 0;
  // The close handshake with 1001 (going away) and an empty reason.
  virtual void Close(std::function<void(std::error_code)> done) = 0;
  // Closes the transport at once; pending operations complete with errors.
  virtual void Abort() = 0;
};

// `tls` is used for wss targets; its settings come from the shared client TLS function.
std::shared_ptr<WsConn> NewWsConn(boost::asio::io_context& io, boost::asio::ssl::context& tls,
                                  WsTarget target, std::string bearer);

}  // namespace halvorn::p2p::devicechannel

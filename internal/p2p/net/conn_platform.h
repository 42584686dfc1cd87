// What the socket code shared by every platform needs from each platform's file: the system
// calls, its address structures and its error codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/socket.h"

namespace halvorn::p2p::net {

// An IP address and port in a form that needs no system header.
struct Endpoint {
  bool v6 = false;
  std::array<unsigned char, 16> ip{};  // IPv4 uses the first 4
  uint16_t port = 0;
};

// Reads address text of one family into `ip`; false when `text` is not such an address.
bool ipFromText(bool v6, const char* text, unsigned char* ip);
// The usual text form of the endpoint's address.
std::string ipText(const Endpoint& e);
// The socket's own endpoint, or its peer's; nothing when it has no IP one.
std::optional<Endpoint> socketEndpoint(int fd, bool peer);
// Asks the system's resolver for `name`, blocking as long as it takes: its code (0: found) and
// every IPv4 and IPv6 address it gave, in its order, repeats included.
int resolveEndpoints(const std::string& name, std::vector<Endpoint>& found);
// "lookup HOST: " and the resolver's text for the code `rc`.
base::Error lookupError(std::string_view host, int rc);

// `op` and the system's text for a socket error code.
base::Error socketError(std::string_view op, int code);
// A new non-blocking socket, not inherited by child processes; a failure is named `op`.
base::Result<base::Fd> openSocket(bool v6, bool tcp, std::string_view op);
// Makes a socket from elsewhere non-blocking and not inherited; true when it is TCP over IP.
bool adoptSocket(int fd);
// Starts connecting `fd`: true once connected, false while the connect goes on.
base::Result<bool> startConnect(int fd, const Endpoint& to);
// How the connect that `fd` became writable for ended.
base::Status connectOutcome(int fd);
// Binds `fd` to `at`, which no other socket may share, and listens; failures are named after
// `where`.
base::Status bindAndListen(int fd, const Endpoint& at, int backlog, std::string_view where);
// Ends the sending side.
base::Status shutdownWrite(int fd);

// How one non-blocking call went.
struct Attempt {
  enum Kind {
    kDone,    // `n` bytes moved (0 on reading: the end of the stream)
    kAgain,   // it would block: wait for the socket
    kRetry,   // cut short before it did anything: call again at once
    kFailed,  // the system's error `code`
  };
  Kind kind = kDone;
  size_t n = 0;
  int code = 0;
};
Attempt recvOnce(int fd, std::span<char> buf);
Attempt sendOnce(int fd, std::string_view data);
// On kDone, `conn` holds the new connection.
Attempt acceptOnce(int fd, base::Fd& conn);

}  // namespace halvorn::p2p::net

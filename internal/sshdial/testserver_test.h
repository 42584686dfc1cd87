// A small libssh server on loopback TCP for the client's tests: one host key, one accepted
// client key, and exec commands that act out what a far side may do.
//   "echo"    copies standard input back until its end, then ends
//   "hello"   writes "out" to standard output and "err" to standard error, then ends
//   "die"     accepts, then drops the whole connection
//   "refuse"  answers the exec request with false
//   "refuse-close"  answers false and closes the channel, both reaching the client in one read
// With hangOpen the server never answers a channel open.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p/net/net.h"
#include "sshkey/sshkey.h"

namespace halvorn::sshdial::testing {

class TestServer {
 public:
  TestServer(sshkey::Ed25519 hostKey, std::string clientWire, bool hangOpen = false);
  ~TestServer();

  int Port() const { return ln_->Port(); }
  // Logins that got through authentication.
  int Logins() const { return logins_.load(); }

 private:
  void serve(std::shared_ptr<p2p::net::SocketConn> conn);

  sshkey::Ed25519 hostKey_;
  std::string clientWire_;
  bool hangOpen_;
  std::unique_ptr<p2p::net::Listener> ln_;
  std::thread acceptor_;
  std::vector<std::thread> conns_;
  std::vector<std::shared_ptr<p2p::net::SocketConn>> open_;
  std::atomic<int> logins_{0};
};

// Dials 127.0.0.1:port.
std::shared_ptr<p2p::net::Conn> DialLoopback(int port);

}  // namespace halvorn::sshdial::testing

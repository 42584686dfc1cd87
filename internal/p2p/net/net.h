// Stream and datagram connections for the peer code: dials bounded by a Context, deadlines per
// operation, half-close, and a Close from any thread that wakes blocked readers and writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/socket.h"
#include "base/stream.h"
#include "p2p/net/tls.h"

namespace halvorn::p2p::net {

using base::Clock;
using Deadline = std::optional<Clock::time_point>;

// Past a deadline calls fail with base::ErrTimeout ("i/o timeout"); after Close with
// base::ErrClosed ("use of closed network connection"); when the bound Context ends, with its
// error (base::ErrCanceled or base::ErrDeadlineExceeded).

// The bytes a write got out before it stopped, and why it stopped.
struct WriteResult {
  size_t n = 0;
  base::Status status;
};

struct Addr {
  std::string ip;
  int port = 0;
};

// A base::Reader, not a base::Stream: Write reports how much got out before a failure (the
// guarded writer counts progress past a deadline), and half-closing is CloseWriter's.
class Conn : public base::Reader {
 public:
  // Reads what is there, at least one byte; 0 at the end of the stream.
  base::Result<size_t> Read(std::span<char> buf) override = 0;
  // Writes all of `data` unless an error comes first.
  virtual WriteResult Write(std::string_view data) = 0;
  // Safe from any thread and more than once; blocked calls wake and fail with ErrClosed.
  virtual void Close() = 0;
  virtual void SetReadDeadline(Deadline d) = 0;
  virtual void SetWriteDeadline(Deadline d) = 0;
  // Every blocking call from now on also ends when `ctx` is done.
  virtual void SetContext(const base::Context& ctx) = 0;
  // The connection this one runs over (TLS over TCP), or null.
  virtual Conn* Inner() { return nullptr; }
  virtual Addr LocalAddr() const = 0;
  virtual Addr RemoteAddr() const = 0;
};

// A connection that can end its sending side and keep reading.
class CloseWriter {
 public:
  virtual ~CloseWriter() = default;
  virtual base::Status CloseWrite() = 0;
};

class FdRef;

// A socket (TCP, UDP, AF_UNIX) in non-blocking mode; the descriptor is closed once Close was
// called and the last call using it has returned.
class SocketConn final : public Conn, public CloseWriter {
 public:
  // Takes a connected socket, switching it to non-blocking mode.
  static std::shared_ptr<SocketConn> Adopt(base::Fd fd);
  ~SocketConn() override;

  base::Result<size_t> Read(std::span<char> buf) override;
  WriteResult Write(std::string_view data) override;
  base::Status CloseWrite() override;
  void Close() override;
  void SetReadDeadline(Deadline d) override;
  void SetWriteDeadline(Deadline d) override;
  void SetContext(const base::Context& ctx) override;
  Addr LocalAddr() const override;
  Addr RemoteAddr() const override;

  bool IsTCP() const { return tcp_; }
  // Runs `f` with the descriptor while it is sure to stay open; false once closed.
  bool Control(const std::function<void(int fd)>& f);

  // For connections layered on this one: waits until the socket is readable (or writable)
  // within the read (or write) deadline and the bound Context.
  base::Status WaitReadable();
  base::Status WaitWritable();
  // Waits as above but until `deadline` and with `ctx` instead of the connection's own.
  base::Status WaitUntil(bool writable, Deadline deadline, const base::Context& ctx);
  FdRef& Ref() { return *ref_; }

 private:
  SocketConn(base::Fd fd, bool tcp);
  std::unique_ptr<FdRef> ref_;
  bool tcp_;
};

// Dials host:port over TCP, trying each address in turn, within `ctx`.
base::Result<std::shared_ptr<SocketConn>> DialTCP(const base::Context& ctx, std::string_view host,
                                                  int port);
// A UDP socket connected to host:port; Read returns one datagram, Write sends one.
base::Result<std::shared_ptr<SocketConn>> DialUDP(const base::Context& ctx, std::string_view host,
                                                  int port);

// The IP addresses of `host`, in resolver order; an address literal is returned as it is.
// The lookup runs on its own thread so that `ctx` bounds the wait.
base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, std::string_view host);

// "host:port", with the host in brackets when it holds a colon.
std::string JoinHostPort(std::string_view host, int port);

class TLSConn;

// The client side of TLS over `raw` with the shared client settings; the handshake finishes
// within `ctx`. `raw` belongs to the result from then on.
base::Result<std::shared_ptr<TLSConn>> ClientTLS(const base::Context& ctx,
                                                 std::shared_ptr<SocketConn> raw,
                                                 std::string_view host,
                                                 const TLSClientOptions& options);
// DialTCP, then ClientTLS with `host` as the name to verify, all within `ctx`.
base::Result<std::shared_ptr<TLSConn>> DialTLS(const base::Context& ctx, std::string_view host,
                                               int port, const TLSClientOptions& options);

// TLS over a socket. One SSL object is never used by two threads at once: reads and writes
// take turns on it under a mutex and wait for the socket outside it, so one reader and one
// writer can run together.
class TLSConn final : public Conn, public CloseWriter {
 public:
  ~TLSConn() override;
  base::Result<size_t> Read(std::span<char> buf) override;
  WriteResult Write(std::string_view data) override;
  // Sends close_notify; reading goes on until the peer ends its side.
  base::Status CloseWrite() override;
  void Close() override;
  void SetReadDeadline(Deadline d) override { raw_->SetReadDeadline(d); }
  void SetWriteDeadline(Deadline d) override { raw_->SetWriteDeadline(d); }
  void SetContext(const base::Context& ctx) override { raw_->SetContext(ctx); }
  Conn* Inner() override { return raw_.get(); }
  Addr LocalAddr() const override { return raw_->LocalAddr(); }
  Addr RemoteAddr() const override { return raw_->RemoteAddr(); }

  struct State;  // the OpenSSL objects; defined in the .cpp

 private:
  friend base::Result<std::shared_ptr<TLSConn>> ClientTLS(const base::Context&,
                                                          std::shared_ptr<SocketConn>,
                                                          std::string_view,
                                                          const TLSClientOptions&);
  TLSConn(std::shared_ptr<SocketConn> raw, std::unique_ptr<State> state);
  std::shared_ptr<SocketConn> raw_;
  std::unique_ptr<State> state_;
  std::mutex mu_;  // guards every call on the SSL object
  bool sentCloseNotify_ = false;
};

// A TCP listener for tests, drivers and the local side of relayed legs.
class Listener {
 public:
  // Listens on host:port; port 0 picks a free one (see Port()).
  static base::Result<std::unique_ptr<Listener>> ListenTCP(std::string_view host, int port);
  ~Listener();
  // Blocks for the next connection; ErrClosed once Close was called.
  base::Result<std::shared_ptr<SocketConn>> Accept();
  void Close();
  int Port() const { return port_; }

 private:
  Listener(base::Fd fd, int port);
  std::unique_ptr<FdRef> ref_;
  int port_;
};

}  // namespace halvorn::p2p::net

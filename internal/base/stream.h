// Byte streams: the Reader and Stream interfaces that every byte source of the tree shares, a
// read-ahead wrapper that notices a peer's close without anybody reading (Watched), a two-way
// copy (Splice) and writeAll.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/socket.h"

namespace halvorn::base {

// The bytes of one source, in order.
class Reader {
 public:
  virtual ~Reader() = default;
  // At least one byte into a non-empty `buf`, or 0 at the end of the stream.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

// A two-way byte stream. Read and Write may run on two threads at once, and Close from a third
// must wake both; Close and CloseWrite may be called more than once.
class Stream : public Reader {
 public:
  // Some of `data` (at least one byte when it is not empty).
  virtual Result<size_t> Write(std::string_view data) = 0;
  virtual Status Close() = 0;
  // Ends the write side; reads go on.
  virtual Status CloseWrite() = 0;

  // The socket that Read takes bytes from unchanged, and the one that Write sends them to
  // unchanged, so that Splice can move bytes between two sockets inside the kernel. None by
  // default.
  virtual Conn* ReadSocket() { return nullptr; }
  virtual Conn* WriteSocket() { return nullptr; }
};

// A socket connection as a Stream. Close shuts the socket down, which wakes a blocked reader
// and writer; the descriptor itself goes with the object.
std::unique_ptr<Stream> StreamOf(Conn conn);

// The short-write error of writeAll: a write that took nothing and reported no failure.
extern const Error ErrShortWrite;

struct Written {
  size_t n = 0;
  Status err;
};
// Writes all of `data`, stopping at the first failed write; what was written, and that failure.
Written writeAll(Stream& w, std::string_view data);

// Reads ahead of its reader, at most one chunk, so that PeerClosed can tell whether the peer
// ended its stream while nobody reads. Destroying it closes the wrapped stream.
class Watched : public Stream {
 public:
  static constexpr size_t kChunk = 32 * 1024;

  // Taken by a reader that reads without pause (Splice): while it lives, the read-ahead stops
  // once the chunk it holds has been read, and Read takes bytes from the wrapped stream on the
  // caller's thread, which spares two hand-offs between threads per chunk; the peer's close
  // still shows once that reader has read to it. Destroying it lets the read-ahead go on,
  // unless the stream has ended. One at a time, by the stream's one reader.
  class Through {
   public:
    explicit Through(Watched& w);
    ~Through();
    Through(const Through&) = delete;
    Through& operator=(const Through&) = delete;

    // The wrapped stream, for a copy that takes bytes from it directly, once the read-ahead
    // holds nothing and is not reading; none before then or once the stream has ended.
    Stream* Direct();
    // How such a copy ended, as a read would have: the end of the stream (ok) or a failure.
    void Ended(const Status& end);

   private:
    Watched& w_;
  };

  // Starts the read-ahead at once.
  explicit Watched(std::unique_ptr<Stream> rw);
  ~Watched() override;
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // What the read-ahead holds, waiting for it when it holds nothing yet; 0 at the peer's end.
  Result<size_t> Read(std::span<char> buf) override;
  Result<size_t> Write(std::string_view data) override;
  // Closes the wrapped stream and waits for the read-ahead to end.
  Status Close() override;
  Status CloseWrite() override;
  Conn* WriteSocket() override { return rw_->WriteSocket(); }

  // The peer ended its stream (or reading failed) and everything it sent has been read.
  bool PeerClosed() const;
  bool IsOpen() const { return !PeerClosed(); }

 private:
  void readAhead();
  // Under mu_: reading the wrapped stream ended, with `failure` or at its end.
  void endLocked(std::optional<Error> failure);

  std::unique_ptr<Stream> rw_;
  mutable std::mutex mu_;
  std::condition_variable cond_;
  std::array<char, kChunk> chunk_;
  std::span<const char> buf_;  // the unread part of chunk_
  bool ended_ = false;         // the wrapped stream is read no more
  std::optional<Error> err_;   // why, when it was not the end of the stream
  bool through_ = false;       // a Through lives
  bool reading_ = false;       // the read-ahead is inside rw_->Read
  bool closing_ = false;
  std::once_flag closeOnce_;
  Status closeResult_;
  std::thread reader_;
};

// Wraps a connection and starts its read-ahead.
std::shared_ptr<Watched> Watch(std::unique_ptr<Stream> conn);

// Copies both ways, 64 KiB at a time, until both directions have ended; a direction ends at its
// source's end or failure or at a failed write, and then closes its destination's write side.
// Neither stream is closed. Between two sockets (a Watched one included) the bytes move inside
// the kernel where the platform can do that.
void Splice(Stream& a, Stream& b);

}  // namespace halvorn::base

// The two byte queues of a window: its input, drained into the program by a writer task, and
// one output queue per attached client. Both hand bytes straight on while nothing is queued,
// so a keystroke and its echo cost no thread hand-off; they queue only what would block.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "panes/model/inputwatch.h"

namespace halvorn::panes {

// Pending input per window; past it pushes fail until the program has read.
inline constexpr size_t kInputLimit = 33554432;
// The writer hands the program at most this much per write, keeping each write short.
inline constexpr size_t kInputWriteMax = 16384;
// Pending output per client; past it the client is resynchronised with a repaint.
inline constexpr size_t kOutputLimit = 8388608;

class InputQueue {
 public:
  // `write` delivers bytes to the program; `onFail` hears once about a failed write.
  // `tryWrite`, when given, writes what the program takes now without waiting; a push into an
  // idle queue uses it and leaves only the rest to the writer.
  InputQueue(std::function<base::Status(std::string_view)> write,
             std::function<void(const base::Error&)> onFail,
             std::function<base::Result<size_t>(std::string_view)> tryWrite = nullptr);
  ~InputQueue();  // close() and wait for the writer
  // Never blocks: ErrExited once closed, an error when the program is not reading.
  base::Status push(std::string_view data);
  // Drops what is pending; later pushes fail with ErrExited.
  void close();

 private:
  void run();

  std::function<base::Status(std::string_view)> write_;
  std::function<void(const base::Error&)> onFail_;
  std::function<base::Result<size_t>(std::string_view)> tryWrite_;
  // Guards buf_, closed_ and busy_; a push's direct write runs under it, so bytes keep their
  // order.
  std::mutex mu_;
  std::condition_variable cond_;
  std::string buf_;
  bool closed_ = false;
  bool busy_ = false;  // the writer holds a batch it has not finished writing
  std::thread writer_;
};

// What an output sink did with the bytes offered to it.
enum class SinkResult {
  sent,     // all of them are on their way
  refused,  // none: they are queued as usual
  partial,  // all are taken, but the sink holds some it must finish before anything else
};

// Sends a client's output without waiting. Called with the queue's lock held, only while
// nothing is queued and no read is being written out.
using OutputSink = std::function<SinkResult(std::string_view)>;

class OutQueue {
 public:
  // False when the bytes would go past kOutputLimit (nothing is taken). A closed queue takes
  // and drops them.
  bool push(std::string_view data);
  // Replaces what is pending by a full terminal reset and `data`, closed or not.
  void reset(std::string_view data);
  // Blocks until bytes are pending; 0 once closed and drained.
  size_t read(char* buf, size_t size);
  // Output goes to `sink` while nothing is queued; null stops that. The reader of such a queue
  // uses next(), which also returns when the sink has bytes of its own to finish.
  void setSink(OutputSink sink);
  // Like read(); sets `flush` (returning 0) when the sink must finish first. The bytes read
  // last count as being written out until the next call.
  size_t next(char* buf, size_t size, bool& flush);
  void close();
  size_t pending();

 private:
  size_t takeLocked(char* buf, size_t size);

  std::mutex mu_;  // guards everything below; the sink is called under it
  std::condition_variable cond_;
  std::string buf_;
  size_t head_ = 0;  // bytes of buf_ already read
  bool closed_ = false;
  OutputSink sink_;
  bool inFlight_ = false;  // the reader is writing out what it took
  bool flush_ = false;     // the sink holds bytes the reader must finish
};

// An attachment whose output a socket writer may take over: the pane host's own attachments.
class SinkAttachment {
 public:
  virtual ~SinkAttachment() = default;
  // See OutQueue::setSink and OutQueue::next.
  virtual void SetSink(OutputSink sink) = 0;
  virtual size_t Next(std::span<char> buf, bool& flush) = 0;
  // The window's reader takes this client's input from `src` (one more source each call) until
  // StopInput(); false where each connection reads its own.
  virtual bool StartInput(InputSource* src) = 0;
  // Once it returns, the window's reader no longer uses any of the sources.
  virtual void StopInput() = 0;
};

}  // namespace halvorn::panes

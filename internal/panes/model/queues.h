// The two byte queues of a window: its input, drained into the program by a writer task, and
// one output queue per attached client.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace halvorn::panes {

// Pending input per window; past it pushes fail until the program has read.
inline constexpr size_t kInputLimit = 33554432;
// The writer hands the program at most this much per write, keeping each write short.
inline constexpr size_t kInputWriteMax = 16384;
// Pending output per client; past it the client is resynchronised with a repaint.
inline constexpr size_t kOutputLimit = 8388608;

class inputQueue {
 public:
  // `write` delivers bytes to the program; `onFail` hears once about a failed write.
  inputQueue(std::function<base::Status(std::string_view)> write,
             std::function<void(const base::Error&)> onFail);
  ~inputQueue();  // close() and wait for the writer
  // Never blocks: ErrExited once closed, an error when the program is not reading.
  base::Status push(std::string_view data);
  // Drops what is pending; later pushes fail with ErrExited.
  void close();

 private:
  void run();

  std::function<base::Status(std::string_view)> write_;
  std::function<void(const base::Error&)> onFail_;
  std::mutex mu_;
  std::condition_variable cond_;
  std::string buf_;
  bool closed_ = false;
  std::thread writer_;
};

class outQueue {
 public:
  // False when the bytes would go past kOutputLimit (nothing is taken). A closed queue takes
  // and drops them.
  bool push(std::string_view data);
  // Replaces what is pending by a full terminal reset and `data`, closed or not.
  void reset(std::string_view data);
  // Blocks until bytes are pending; 0 once closed and drained.
  size_t read(char* buf, size_t size);
  void close();
  size_t pending();

 private:
  std::mutex mu_;
  std::condition_variable cond_;
  std::string buf_;
  size_t head_ = 0;  // bytes of buf_ already read
  bool closed_ = false;
};

}  // namespace halvorn::panes

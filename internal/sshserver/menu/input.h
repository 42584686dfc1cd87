// The peer's input on its way to the menu: a reader task and the bounded queue it fills.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "sshserver/menu/menu.h"

namespace halvorn::sshserver {

class InputQueue {
 public:
  // A slow menu holds the reader back, and with it the peer, at this many chunks.
  static constexpr size_t kCapacity = 16;
  // One read of the channel, and so one chunk, is at most this long.
  static constexpr size_t kChunkSize = 4096;

  enum class Event {
    chunk,    // `chunk` holds the bytes of one read
    ended,    // the input has ended and every chunk was taken
    woken,    // Wake was called
    timeout,  // the deadline passed first
  };
  struct Item {
    Event event;
    std::string chunk;
  };

  // Queues `chunk`, waiting while the queue is full; false (the chunk dropped) once stopped or
  // closed.
  bool Push(std::string chunk);
  // The end of the input; the chunks queued before it are still taken.
  void Close();
  // The menu is over: a Push waiting for room returns false at once, and so does every later one.
  void Stop();
  // Makes the Pop in progress, or else the next one, return `woken`: another task's news for
  // the one that waits here.
  void Wake();
  // The next chunk, else the end, else a wake-up, waiting until one comes or `deadline`.
  Item Pop(std::optional<base::Clock::time_point> deadline = std::nullopt);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  bool closed_ = false;
  bool stopped_ = false;
  bool woken_ = false;
};

// Starts the task that reads `s`'s input into the queue it returns; the task ends, and closes
// the queue, at the end of the input or at a read error, and holds `s` until then. Once the
// queue is stopped what it reads is dropped.
std::shared_ptr<InputQueue> menuInput(std::shared_ptr<MenuSession> s);

}  // namespace halvorn::sshserver

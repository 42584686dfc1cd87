// The shim's socket side: the connection of the moment and its generation, the pending calls,
// and the operations the connection loop, the input task and the watchdog share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/stream.h"
#include "delegation/shimcalls.h"

namespace halvorn::delegation {

using ConnPtr = std::shared_ptr<base::Stream>;

struct ShimOptions {
  // Standard input: some bytes, 0 at its end.
  std::function<base::Result<size_t>(std::span<char> buf)> in;
  // Standard output: one whole line; failures are the agent's loss, not the shim's.
  std::function<void(std::string_view line)> out;
  std::string socketPath;
  std::string hello;  // "w3", "w-1"
  base::Clock::duration watchdogPeriod = std::chrono::seconds(2);
  base::Clock::duration reconnectPause = std::chrono::milliseconds(200);
  std::function<base::Clock::time_point()> clock = [] { return base::Clock::now(); };
};

// What `send` did with a line.
enum class SendResult {
  written = 0,
  stale = 1,    // not the current connection: try again on the current one
  retry = 2,    // the write failed: send it on the next connection
  settled = 3,  // the write failed, but the call was answered meanwhile: never resend
};

// What the end of a connection leaves to the connection loop.
struct EndedConn {
  bool wasLocal = false;
  std::vector<ShimCall> taken;  // its pending calls
  bool inputOpen = true;
};

// What one watchdog tick found: calls of unread connections to answer as lost, and the call
// that made it drop the connection being read.
struct WatchdogTick {
  std::vector<ShimCall> lost;
  std::optional<ShimCall> dropped;
};

// Lock order: writeMu, then mu.
struct ShimStream {
  std::mutex mu;
  std::condition_variable cond;  // a connection opened, or standard input ended
  std::mutex writeMu;            // writes to the socket, and the end of a connection
  ConnPtr sock;
  uint64_t generation = 0;
  uint64_t readerGen = 0;  // 0: no reader runs
  ShimCalls pending;
  std::set<uint64_t> local;  // generations the hub served itself
  bool inputOpen = true;
  std::function<bool(base::Stream& conn, std::string_view line)> writeLine =
      [](base::Stream& conn, std::string_view line) {
        return base::writeAll(conn, line).err.has_value();
      };

  // Makes `conn` the current connection; its generation.
  uint64_t open(ConnPtr conn);
  SendResult send(std::string_view line, const ConnPtr& conn, uint64_t gen,
                  base::Clock::time_point now);
  // Sends held calls in order on `conn`, dropping from `held` each one written or settled, up to
  // the first that is neither.
  void resend(std::vector<ShimCall>& held, const ConnPtr& conn, uint64_t gen,
              base::Clock::time_point now);
  // Waits for a connection.
  std::pair<ConnPtr, uint64_t> current();
  void markLocal(uint64_t gen);
  void answered(std::string_view line);
  // Standard input ended: the peer sees the end of it, replies still come back.
  void inputClosed();
  EndedConn ended(const ConnPtr& conn, uint64_t gen);
  WatchdogTick tick(base::Clock::time_point now);

 private:
  void abandonLocked(const ConnPtr& conn, uint64_t gen);
};

// The shim until standard input has ended and the last connection has been read to its end.
void runShim(const ShimOptions& opt);

}  // namespace halvorn::delegation

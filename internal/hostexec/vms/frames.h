// The interactive terminal's frames: a 5-byte head (type, big-endian 32-bit length), then the
// payload, in both directions.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::hostexec {

inline constexpr size_t kFrameHead = 5;
// A caller frame longer than this ends the input: nothing a keyboard sends comes close.
inline constexpr uint32_t kMaxInputFrame = 1u << 20;
// One output frame carries at most one read of this size; one such buffer per bridge.
inline constexpr size_t kOutputChunk = 32768;

enum FrameType : uint8_t {
  frameData = 0,    // keyboard input from the caller, terminal output to it
  frameResize = 1,  // from the caller: cols and rows, 16 bits each
  frameExit = 2,    // to the caller: the exit code, signed 32 bits
};

void putFrameHead(char* head, uint8_t type, uint32_t length);

// What the caller's frames ask for. `data` returns false when the terminal refused the bytes,
// which ends the input.
struct InputHandlers {
  std::function<bool(std::string_view)> data;
  std::function<void(uint16_t cols, uint16_t rows)> resize;
};

// Fills the whole buffer from the caller's stream or fails.
using ReadExactly = std::function<base::Status(std::span<char>)>;

// Reads caller frames until the stream fails or ends, a frame is too long, or `data` refuses.
void readInputFrames(const ReadExactly& read, const InputHandlers& on);

// Writes whole frames under one lock, so a head and its payload stay together. After the first
// failed write every later one fails at once with that error.
class FrameWriter {
 public:
  using Write = std::function<base::Status(std::string_view)>;
  explicit FrameWriter(Write write) : write_(std::move(write)) {}

  // `frame` holds kFrameHead bytes of room for the head, then the payload.
  base::Status send(uint8_t type, std::span<char> frame);
  base::Status sendExit(int32_t code);
  bool failed();

 private:
  Write write_;
  std::mutex mu_;
  std::optional<base::Error> err_;
};

}  // namespace halvorn::hostexec

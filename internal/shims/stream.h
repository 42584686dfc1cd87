// The byte streams a shim reads and writes: the process's standard streams, or strings in tests.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"

namespace halvorn::shims {

// The next bytes; 0 at the end of the input.
using Input = base::Reader;

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `bytes`, in one write where the stream allows it.
  virtual base::Status Write(std::string_view bytes) = 0;
  // Sends on what the stream holds back; a plain stream holds nothing.
  virtual base::Status Flush() { return {}; }
};

// Holds what is written until the first Flush and then sends it in one write, so a short run
// writes its results once; after that, writes go straight through (an attach's stream).
class HeldOutput : public Output {
 public:
  explicit HeldOutput(Output& to) : to_(to) {}
  base::Status Write(std::string_view bytes) override;
  base::Status Flush() override;

 private:
  Output& to_;
  std::string held_;
  bool flushed_ = false;
};

// Messages on `to` that first let out what `results` holds, so they keep their order with the
// results on a terminal.
class MessageOutput : public Output {
 public:
  MessageOutput(Output& to, Output& results) : to_(to), results_(results) {}
  base::Status Write(std::string_view bytes) override;

 private:
  Output& to_;
  Output& results_;
};

// An open file descriptor the caller owns (0, 1 and 2 for the standard streams).
class FdInput : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  base::Result<size_t> Read(std::span<char> buf) override;

 private:
  int fd_;
};

class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  base::Status Write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace halvorn::shims

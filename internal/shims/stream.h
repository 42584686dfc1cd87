// The byte streams a shim reads and writes: the process's standard streams, or strings in tests.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace halvorn::shims {

class Input {
 public:
  virtual ~Input() = default;
  // The next bytes; 0 at the end of the input.
  virtual base::Result<size_t> Read(std::span<char> buf) = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `bytes`, in one write where the stream allows it.
  virtual base::Status Write(std::string_view bytes) = 0;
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

// A stream that yields fixed bytes (optionally one at a time) and then ends or fails, for the
// wire readers.
#pragma once

#include <algorithm>
#include <string>

#include "base/stream.h"

namespace halvorn::machinelink::testing {

class BytesStream : public base::Reader {
 public:
  explicit BytesStream(std::string bytes, bool failAtEnd = false)
      : bytes_(std::move(bytes)), failAtEnd_(failAtEnd) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    ++reads;
    if (at_ == bytes_.size()) {
      if (failAtEnd_) return base::Fail(base::Error("read: connection reset"));
      return size_t{0};
    }
    size_t n = std::min(buf.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }
  size_t Consumed() const { return at_; }
  int reads = 0;

 private:
  std::string bytes_;
  size_t at_ = 0;
  bool failAtEnd_;
};

}  // namespace halvorn::machinelink::testing

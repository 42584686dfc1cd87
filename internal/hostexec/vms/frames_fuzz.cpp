// A remote caller's frame stream is anything at all.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hostexec/vms/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::hostexec;
  size_t at = 0, delivered = 0;
  ReadExactly read = [&](std::span<char> buf) -> halvorn::base::Status {
    if (size - at < buf.size()) return halvorn::base::Fail(halvorn::base::Error("EOF"));
    std::memcpy(buf.data(), data + at, buf.size());
    at += buf.size();
    return {};
  };
  readInputFrames(read, {.data =
                             [&](std::string_view d) {
                               delivered += d.size();
                               return true;
                             },
                         .resize = [](uint16_t, uint16_t) {}});
  // Every byte handed on came from a payload the stream really held.
  if (delivered > size || at > size) __builtin_trap();
  return 0;
}

#include "hostexec/vms/frames.h"

#include <vector>

namespace halvorn::hostexec {
namespace {

uint32_t bigEndian32(const char* p) {
  auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint16_t bigEndian16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) << 8 |
                               static_cast<unsigned char>(p[1]));
}

}  // namespace

void putFrameHead(char* head, uint8_t type, uint32_t length) {
  head[0] = static_cast<char>(type);
  for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<char>(length >> (24 - 8 * i));
}

void readInputFrames(const ReadExactly& read, const InputHandlers& on) {
  char head[kFrameHead];
  std::vector<char> payload;
  for (;;) {
    if (!read(head)) return;
    uint32_t length = bigEndian32(head + 1);
    if (length > kMaxInputFrame) return;
    payload.resize(length);
    if (length > 0 && !read(payload)) return;
    switch (static_cast<uint8_t>(head[0])) {
      case frameData:
        if (!on.data(std::string_view(payload.data(), payload.size()))) return;
        break;
      case frameResize:
        if (length >= 4) on.resize(bigEndian16(payload.data()), bigEndian16(payload.data() + 2));
        break;
      default:
        break;
    }
  }
}

base::Status FrameWriter::send(uint8_t type, std::span<char> frame) {
  putFrameHead(frame.data(), type, static_cast<uint32_t>(frame.size() - kFrameHead));
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  auto st = write_(std::string_view(frame.data(), frame.size()));
  if (!st) err_ = st.error();
  return st;
}

base::Status FrameWriter::sendExit(int32_t code) {
  char frame[kFrameHead + 4];
  auto u = static_cast<uint32_t>(code);
  for (int i = 0; i < 4; ++i) frame[kFrameHead + i] = static_cast<char>(u >> (24 - 8 * i));
  return send(frameExit, frame);
}

bool FrameWriter::failed() {
  std::lock_guard lock(mu_);
  return err_.has_value();
}

}  // namespace halvorn::hostexec

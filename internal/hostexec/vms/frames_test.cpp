#include "hostexec/vms/frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace halvorn::hostexec {
namespace {

std::string frame(uint8_t type, std::string_view payload) {
  std::string f(kFrameHead, '\0');
  putFrameHead(f.data(), type, static_cast<uint32_t>(payload.size()));
  return f + std::string(payload);
}

std::string head(uint8_t type, uint32_t length) {
  std::string f(kFrameHead, '\0');
  putFrameHead(f.data(), type, length);
  return f;
}

// What the reader handed on, and how much of the stream it consumed.
struct Seen {
  std::vector<std::string> events;
  size_t consumed = 0;
};

Seen readAll(const std::string& stream, bool refuseData = false) {
  Seen s;
  ReadExactly read = [&](std::span<char> buf) -> base::Status {
    if (stream.size() - s.consumed < buf.size()) return base::Fail(base::Error("unexpected EOF"));
    std::memcpy(buf.data(), stream.data() + s.consumed, buf.size());
    s.consumed += buf.size();
    return {};
  };
  readInputFrames(read,
                  {.data =
                       [&](std::string_view d) {
                         s.events.push_back("data:" + std::string(d));
                         return !refuseData;
                       },
                   .resize =
                       [&](uint16_t c, uint16_t r) {
                         s.events.push_back("size:" + std::to_string(c) + "x" + std::to_string(r));
                       }});
  return s;
}

TEST(Frames, HeadIsTypeThenBigEndianLength) {
  EXPECT_EQ(head(2, 0x01020304), std::string("\x02\x01\x02\x03\x04", 5));
}

TEST(Frames, InputDataResizesAndSkippedTypes) {
  std::string stream = frame(0, "ls\r") + frame(1, std::string("\x00\x64\x00\x28\xff", 5)) +
                       frame(1, std::string("\x00\x64\x00", 3)) + frame(7, "0123456789") +
                       frame(0, "") + frame(0, "x");
  EXPECT_EQ(readAll(stream).events,
            (std::vector<std::string>{"data:ls\r", "size:100x40", "data:", "data:x"}));
}

TEST(Frames, InputEndsAtTheLimitAtATruncatedFrameAndWhenTheTerminalRefuses) {
  std::string big(kMaxInputFrame, 'b');
  Seen atLimit = readAll(frame(0, big) + frame(0, "after"));
  ASSERT_EQ(atLimit.events.size(), 2u) << "exactly 1 MiB is still a frame";
  EXPECT_EQ(atLimit.events[1], "data:after");

  std::string over = head(0, kMaxInputFrame + 1) + big + "b" + frame(0, "after");
  Seen s = readAll(over);
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.consumed, kFrameHead) << "the oversized payload is not read";

  EXPECT_EQ(readAll(frame(0, "ok") + head(0, 10) + "short").events,
            std::vector<std::string>{"data:ok"});
  EXPECT_EQ(readAll(frame(0, "a") + frame(0, "b"), true).events,
            std::vector<std::string>{"data:a"});
}

TEST(Frames, WriterKeepsTheFirstFailure) {
  int writes = 0;
  FrameWriter w([&](std::string_view bytes) -> base::Status {
    ++writes;
    if (bytes.size() == kFrameHead + 4) return base::Fail(base::Error("broken pipe"));
    return {};
  });
  std::string f(kFrameHead + 1, 'x');
  EXPECT_TRUE(w.send(frameData, f));
  EXPECT_EQ(f.substr(0, kFrameHead), head(0, 1));
  EXPECT_FALSE(w.sendExit(-2));
  EXPECT_TRUE(w.failed());
  auto again = w.send(frameData, f);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "broken pipe");
  EXPECT_EQ(writes, 2) << "nothing is written after a failure";
}

}  // namespace
}  // namespace halvorn::hostexec

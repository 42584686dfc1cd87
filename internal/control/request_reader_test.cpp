#include "control/request_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace halvorn::control {
namespace {

// A byte source that hands out `data` at most `step` bytes per read, then the end of stream
// (or `failAtEnd` as an error).
ReadFn memorySource(std::string data, size_t step, bool failAtEnd = false) {
  auto pos = std::make_shared<size_t>(0);
  return
      [data = std::move(data), step, failAtEnd, pos](std::span<char> buf) -> base::Result<size_t> {
        if (*pos == data.size()) {
          if (failAtEnd) return base::Fail(base::Error("i/o timeout"));
          return 0;
        }
        size_t n = std::min({step, buf.size(), data.size() - *pos});
        std::memcpy(buf.data(), data.data() + *pos, n);
        *pos += n;
        return n;
      };
}

struct ReadCase {
  const char* name;
  std::string input;
  bool ok;
  std::string head;  // when ok
  std::string body;  // when ok
  ReadFailure failure = ReadFailure::Drop;
  bool failAtEnd = false;
};

std::string padTo(size_t total) {
  // "GET / HTTP/1.1\r\nX-Pad: aaa…\r\n\r\n" of exactly `total` bytes; the pad line has no line
  // feed for far longer than the reader's buffer.
  std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
  std::string end = "\r\n\r\n";
  return start + std::string(total - start.size() - end.size(), 'a') + end;
}

class ReadRequestTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRequestTest, ReadsHeadAndBody) {
  const ReadCase& c = GetParam();
  for (size_t step : {size_t{1}, size_t{7}, kBufferSize}) {
    if (step == 1 && c.input.size() > 100000) continue;
    BufReader rd(memorySource(c.input, step, c.failAtEnd));
    ReadResult got = ReadRequest(rd);
    ASSERT_EQ(got.request.has_value(), c.ok) << "step " << step;
    if (c.ok) {
      EXPECT_EQ(got.request->head, c.head) << "step " << step;
      EXPECT_EQ(got.request->body, c.body) << "step " << step;
    } else {
      EXPECT_EQ(got.failure, c.failure) << "step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRequestTest,
    ::testing::Values(
        ReadCase{"crlf_with_body", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", true,
                 "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "{}"},
        ReadCase{"bare_line_feeds", "GET /a b\nHost: x\n\nrest", true, "GET /a b\nHost: x\n\n", ""},
        ReadCase{"lone_crlf", "\r\nGET", true, "\r\n", ""},
        ReadCase{"three_blanks_before_length",
                 "POST / HTTP/1.1\r\ncontent-length:   3\r\n\r\nabcde", true,
                 "POST / HTTP/1.1\r\ncontent-length:   3\r\n\r\n", "abc"},
        ReadCase{"x_content_length_counts", "POST / HTTP/1.1\r\nX-Content-Length: 1\r\n\r\nz", true,
                 "POST / HTTP/1.1\r\nX-Content-Length: 1\r\n\r\n", "z"},
        ReadCase{"head_of_exactly_1mib", padTo(kMaxHeaderBlock), true, padTo(kMaxHeaderBlock), ""},
        ReadCase{"head_one_byte_over", padTo(kMaxHeaderBlock + 1), false, "", ""},
        ReadCase{"head_never_completes", "GET / HTTP/1.1\r\nHost: x\r\n", false, "", ""},
        ReadCase{"nothing_sent", "", false, "", ""},
        ReadCase{"body_cut_by_end_of_stream", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
                 false, "", "", ReadFailure::ShortBody},
        ReadCase{"body_cut_by_deadline", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false,
                 "", "", ReadFailure::Drop, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BufReaderTest, BytesAfterTheBodyStayBuffered) {
  BufReader rd(memorySource("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiFRAME", 1000));
  ReadResult got = ReadRequest(rd);
  ASSERT_TRUE(got.request);
  EXPECT_EQ(got.request->body, "hi");
  EXPECT_EQ(rd.TakeBuffered(), "FRAME");
}

TEST(BufReaderTest, BodyGrowsOnlyAsBytesArrive) {
  // A huge announced length with a short body must not allocate the announced size.
  BufReader rd(memorySource("POST / HTTP/1.1\r\nContent-Length: 16000000\r\n\r\nab", 1000));
  std::string body;
  ASSERT_TRUE(rd.ReadChunk());
  ASSERT_TRUE(rd.ReadChunk());
  ASSERT_TRUE(rd.ReadChunk());
  auto st = rd.ReadAppend(body, 16000000);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrEOF));
  EXPECT_EQ(body, "ab");
  EXPECT_LT(body.capacity(), size_t{1} << 20);
}

TEST(ContentLengthTest, FirstOccurrenceClamped) {
  struct Case {
    std::string head;
    size_t want;
  } cases[] = {
      {"post / http/1.1\r\n\r\n", 0},
      {"content-length: 12\r\n", 12},
      {"content-length:\t 7\r\n", 7},
      {"content-length: x\r\n", 0},
      {"content-length: 5\r\ncontent-length: 9\r\n", 5},
      {"content-length: 16777216\r\n", kMaxBody},
      {"content-length: 16777217\r\n", kMaxBody},
      {"content-length: 99999999999999999999999999\r\n", kMaxBody},
      {"x-content-length: 3\r\n", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentLength(c.head), c.want) << c.head;
}

}  // namespace
}  // namespace halvorn::control

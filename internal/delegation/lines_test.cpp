#include "delegation/lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace halvorn::delegation {
namespace {

// A reader that hands out `chunks` one a call, then the end of the stream.
ReadFn chunked(std::vector<std::string> chunks) {
  return [chunks = std::move(chunks), i = size_t{0}](std::span<char> buf) mutable
         -> base::Result<size_t> {
    if (i == chunks.size()) return size_t{0};
    const std::string& c = chunks[i++];
    std::copy(c.begin(), c.end(), buf.begin());
    return c.size();
  };
}

TEST(ReadLines, CutsWhateverTheChunksAndKeepsTheRest) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{"a\nb\n"}, {"a\n", "b\n"}, ""},
      {{"a", "b\nc", "\n"}, {"ab\n", "c\n"}, ""},
      {{"a\n\n", "tail"}, {"a\n", "\n"}, "tail"},
      {{"no end"}, {}, "no end"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    std::string rest = readLines(chunked(c.chunks), [&](std::string_view l) {
      got.emplace_back(l);
      return true;
    });
    EXPECT_EQ(got, c.lines) << ::testing::PrintToString(c.chunks);
    EXPECT_EQ(rest, c.rest) << ::testing::PrintToString(c.chunks);
  }
}

TEST(ReadLines, StopsWhenToldAndOnAFailedRead) {
  int reads = 0;
  ReadFn twoLinesThenMore = [&](std::span<char> buf) -> base::Result<size_t> {
    ++reads;
    std::string_view c = "a\nb\nc";
    std::copy(c.begin(), c.end(), buf.begin());
    return c.size();
  };
  std::vector<std::string> got;
  EXPECT_EQ(readLines(twoLinesThenMore,
                      [&](std::string_view l) {
                        got.emplace_back(l);
                        return false;
                      }),
            "");
  EXPECT_EQ(got, std::vector<std::string>{"a\n"});
  EXPECT_EQ(reads, 1);

  ReadFn failing = [n = 0](std::span<char> buf) mutable -> base::Result<size_t> {
    if (n++ > 0) return base::Failf("read: broken");
    buf[0] = 'x';
    return size_t{1};
  };
  EXPECT_EQ(readLines(failing, [](std::string_view) { return true; }), "x");
}

}  // namespace
}  // namespace halvorn::delegation

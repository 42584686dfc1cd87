#include "delegation/lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace halvorn::delegation {
namespace {

// A reader that hands out `chunks` one a call, then the end of the stream.
ReadFn chunked(std::vector<std::string> chunks) {
  return [chunks = std::move(chunks),
          i = size_t{0}](std::span<char> buf) mutable -> base::Result<size_t> {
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
                       }).rest;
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
                      })
                .rest,
            "");
  EXPECT_EQ(got, std::vector<std::string>{"a\n"});
  EXPECT_EQ(reads, 1);

  ReadFn failing = [n = 0](std::span<char> buf) mutable -> base::Result<size_t> {
    if (n++ > 0) return base::Failf("read: broken");
    buf[0] = 'x';
    return size_t{1};
  };
  EXPECT_EQ(readLines(failing, [](std::string_view) { return true; }).rest, "x");
}

TEST(ReadLines, ManyShortLinesAcrossReads) {
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 50000; ++i) want.push_back("line " + std::to_string(i) + "\n");
  for (const auto& l : want) text += l;
  std::vector<std::string> chunks;
  for (size_t at = 0; at < text.size(); at += 997) chunks.push_back(text.substr(at, 997));
  std::vector<std::string> got;
  auto end = readLines(chunked(chunks), [&](std::string_view l) {
    got.emplace_back(l);
    return true;
  });
  EXPECT_EQ(got, want);
  EXPECT_EQ(end.rest, "");
  EXPECT_FALSE(end.overlong);
}

// A line of `n` bytes with no LF in them, varied so that a misplaced piece shows.
std::string lineOf(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return s;
}

// Hands out `text` in reads of at most 64 KiB, then bytes with no LF forever; counts what it
// gave.
ReadFn thenEndless(std::string text, size_t& given) {
  return [text = std::move(text), &given](std::span<char> buf) -> base::Result<size_t> {
    size_t n = buf.size();
    if (given < text.size()) {
      n = std::min(n, text.size() - given);
      std::copy_n(text.data() + given, n, buf.data());
    } else {
      std::fill_n(buf.data(), n, 'x');
    }
    given += n;
    return n;
  };
}

TEST(ReadLines, ALineAtTheCapIsServedAndOneByteMoreStopsReadingAtOnce) {
  const std::string atCap = lineOf(kMaxLine);
  size_t given = 0;
  std::vector<size_t> sizes;
  bool whole = false;
  auto end = readLines(thenEndless(atCap + "\nshort\n" + lineOf(kMaxLine + 1), given),
                       [&](std::string_view l) {
                         if (sizes.empty()) whole = l == atCap + "\n";
                         sizes.push_back(l.size());
                         return true;
                       });
  EXPECT_TRUE(whole) << "the line at the cap comes whole and unchanged";
  EXPECT_EQ(sizes, (std::vector<size_t>{kMaxLine + 1, 6}));
  EXPECT_TRUE(end.overlong);
  EXPECT_EQ(end.rest, "");
  EXPECT_LE(given, 2 * (kMaxLine + 1) + 7 + 64 * 1024) << "reading stopped past the cap";
}

TEST(ReadLines, LinesOverTheCapGoToTheirHandlerAndReadingGoesOn) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines, overlong;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {{"abcd\n"}, {"abcd\n"}, {}, ""},
      {{"abcde\nok\n"}, {"ok\n"}, {"abcde"}, ""},
      {{"ab", "cdefg", "hi\nok\n"}, {"ok\n"}, {"abcdefghi"}, ""},
      {{"abc", "d", "e", "\n", "f"}, {}, {"abcde"}, "f"},
      {{"aaaaa\nbbbbbb\nc\n"}, {"c\n"}, {"aaaaa", "bbbbbb"}, ""},
      {{"ok\nabcdefgh"}, {"ok\n"}, {"abcdefgh"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines, overlong;
    std::string piecesSoFar;
    auto end = readLines(
        chunked(c.chunks),
        [&](std::string_view l) {
          lines.emplace_back(l);
          return true;
        },
        [&](std::string_view piece, bool last) {
          piecesSoFar += piece;
          if (last) overlong.push_back(std::exchange(piecesSoFar, {}));
          return true;
        },
        4);
    EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.chunks);
    EXPECT_EQ(overlong, c.overlong) << ::testing::PrintToString(c.chunks);
    EXPECT_EQ(piecesSoFar, "") << "every overlong line had its last piece";
    EXPECT_EQ(end.rest, c.rest) << ::testing::PrintToString(c.chunks);
    EXPECT_FALSE(end.overlong);
  }
}

TEST(ReadLines, AnOverlongHandlerCanStopReading) {
  int reads = 0;
  ReadFn endless = [&](std::span<char> buf) -> base::Result<size_t> {
    ++reads;
    std::fill_n(buf.data(), 8, 'x');
    return size_t{8};
  };
  int pieces = 0;
  auto end = readLines(
      endless, [](std::string_view) { return true; },
      [&](std::string_view, bool) { return ++pieces < 3; }, 4);
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(reads, 3);
  EXPECT_FALSE(end.overlong);
}

}  // namespace
}  // namespace halvorn::delegation

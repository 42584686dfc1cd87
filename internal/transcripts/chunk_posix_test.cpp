#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

#include "base/tempdir_test.h"
#include "transcripts/transcripts.h"
#include "transcripts/window.h"

namespace halvorn::transcripts {
namespace {

class MemSource final : public Source {
 public:
  explicit MemSource(std::string data) : data_(std::move(data)) {}
  int64_t ReadAt(char* buf, int64_t n, int64_t offset) override {
    if (offset < 0 || offset >= static_cast<int64_t>(data_.size())) return 0;
    int64_t got = std::min<int64_t>(n, static_cast<int64_t>(data_.size()) - offset);
    std::copy_n(data_.data() + offset, got, buf);
    read_ += got;
    return got;
  }
  int64_t bytesRead() const { return read_; }

 private:
  std::string data_;
  int64_t read_ = 0;
};

// Writes `name` in `dir` with `content`; returns its path.
std::string putFile(const base::TempDir& dir, const std::string& name, std::string_view content) {
  std::string p = dir.Path() + "/" + name;
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

TEST(ReadTest, WindowsOfTheSmallFiles) {
  const std::string abc = "aaaa\nbbbb\ncccc\n";
  struct Case {
    const char* what;
    std::string content;
    bool samePath;
    int64_t offset, budget;
    std::string mode;
    int64_t start, end;
  } cases[] = {
      {"empty file", "", false, -1, 100, "", 0, 0},
      {"unterminated last line is left for later", "a\nb\nc", false, -1, 100, "", 0, 4},
      {"tail budget 6", abc, false, -1, 6, "", 5, 15},
      {"tail budget 3", abc, false, -1, 3, "", 10, 15},
      {"continuation", abc, true, 5, 3, "", 5, 15},
      {"too much appended: fresh tail", abc, true, 5, 2, "", 10, 15},
      {"another known path: fresh tail", abc, false, 5, 3, "", 10, 15},
      {"offset past the end: fresh tail", abc, true, 16, 3, "", 10, 15},
      {"negative offset: fresh tail", abc, true, -1, 100, "", 0, 15},
      {"earlier: the whole line before offset", abc, false, 10, 3, "earlier", 5, 10},
      {"earlier within budget", abc, false, 10, 100, "earlier", 0, 10},
      {"earlier at 0", abc, false, 0, 3, "earlier", 0, 0},
      {"from past the end", abc, false, 99, 5, "from", 10, 15},
      {"a long line followed by an unterminated one",
       std::string(20, 'x') + "\n" + std::string(20, 'y'), false, -1, 5, "", 21, 21},
      {"budget 0 counts as 1", abc, false, -1, 0, "", 10, 15},
      {"negative budget counts as 1", abc, false, 10, -7, "earlier", 5, 10},
      {"a huge budget is capped and cannot overflow", abc, true, 3,
       std::numeric_limits<int64_t>::max(), "", 3, 15},
      {"a huge offset in earlier mode", abc, false, std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int64_t>::max(), "earlier", 0, 15},
  };
  base::TempDir dir("halvorn-transcripts");
  for (const auto& c : cases) {
    std::string path = putFile(dir, "t.jsonl", c.content);
    Chunk got = Read(path, c.samePath ? path : "other.jsonl", c.offset, c.budget, c.mode);
    ASSERT_TRUE(got.OK) << c.what;
    EXPECT_EQ(got.Size, static_cast<int64_t>(c.content.size())) << c.what;
    EXPECT_EQ(got.Start, c.start) << c.what;
    EXPECT_EQ(got.End, c.end) << c.what;
    EXPECT_EQ(got.Data, c.content.substr(c.start, c.end - c.start)) << c.what;
  }
}

TEST(ReadTest, MissingFileIsNotOK) {
  Chunk c = Read("/nonexistent/t.jsonl", "", 0, 10, "");
  EXPECT_FALSE(c.OK);
  EXPECT_EQ(c.Size, 0);
  EXPECT_EQ(c.Start, 0);
  EXPECT_EQ(c.End, 0);
  EXPECT_EQ(c.Data, "");
}

// The window rules written plainly over the whole data, as the reference.
struct Ref {
  const std::string& d;
  int64_t size() const { return static_cast<int64_t>(d.size()); }
  std::pair<int64_t, bool> lineStart(int64_t p, int64_t limit) const {
    int64_t lo = limit < 0 ? 0 : std::max<int64_t>(0, p - limit);
    for (int64_t q = p - 1; q >= lo; --q)
      if (d[q] == '\n') return {q + 1, true};
    return {0, lo == 0};
  }
  std::optional<int64_t> nextLine(int64_t a, int64_t b) const {
    for (int64_t q = a; q < b; ++q)
      if (d[q] == '\n') return q + 1;
    return std::nullopt;
  }
  int64_t wholeEnd(int64_t a, int64_t b) const {
    for (int64_t q = b - 1; q >= a; --q)
      if (d[q] == '\n') return q + 1;
    return a;
  }
  std::pair<int64_t, int64_t> window(bool same, int64_t offset, int64_t budget,
                                     const std::string& mode) const {
    budget = std::max<int64_t>(budget, 1);
    int64_t start = 0, end = 0;
    if (mode == "earlier" || mode == "from") {
      end = std::clamp<int64_t>(offset, 0, size());
      if (end - budget > 0) {
        auto n = nextLine(end - budget, end);
        start = n && *n != end ? *n : lineStart(end - 1, -1).first;
      }
    } else {
      if (same && offset >= 0 && offset <= size() && size() - offset <= 4 * budget) {
        start = offset;
      } else if (int64_t m = size() - budget; m > 0) {
        auto [ls, found] = lineStart(m, budget);
        if (found) {
          start = ls;
        } else {
          int64_t e = wholeEnd(m, size());
          auto n = nextLine(m, e);
          start = n && *n < e ? *n : lineStart(m, -1).first;
        }
      }
      end = wholeEnd(start, size());
    }
    return {start, std::max(start, end)};
  }
};

std::string randomTranscript(std::mt19937& rng) {
  std::string d;
  int64_t want = std::uniform_int_distribution<int64_t>(0, 300000)(rng);
  std::uniform_int_distribution<int> kind(0, 19), shortLine(0, 120), longLine(0, 150000);
  while (static_cast<int64_t>(d.size()) < want) {
    int len = kind(rng) == 0 ? longLine(rng) : shortLine(rng);
    d.append(static_cast<size_t>(len), static_cast<char>('a' + len % 26));
    d += '\n';
  }
  if (kind(rng) < 10) d.append(static_cast<size_t>(shortLine(rng)), 'z');  // a half-written line
  return d;
}

TEST(ReadTest, RandomFilesAgreeWithThePlainReference) {
  std::mt19937 rng(20240611);
  const std::string modes[] = {"", "earlier", "from", "x"};
  base::TempDir dir("halvorn-transcripts");
  for (int file = 0; file < 60; ++file) {
    std::string d = randomTranscript(rng);
    Ref ref{d};
    std::string path = putFile(dir, "r.jsonl", d);
    for (int q = 0; q < 25; ++q) {
      int64_t size = ref.size();
      int64_t offset = std::uniform_int_distribution<int64_t>(-2, size + 2)(rng);
      int64_t budget = std::uniform_int_distribution<int64_t>(-1, 200000)(rng);
      if (q % 5 == 0) budget = std::uniform_int_distribution<int64_t>(1, 64)(rng);
      const std::string& mode = modes[q % 4];
      bool same = q % 3 != 0;
      auto [start, end] = ref.window(same, offset, budget, mode);
      MemSource src(d);
      Chunk mem = readWindow(src, size, same, offset, budget, mode);
      Chunk disk = Read(path, same ? path : "", offset, budget, mode);
      std::string what = "file " + std::to_string(file) + " size " + std::to_string(size) +
                         " offset " + std::to_string(offset) + " budget " + std::to_string(budget) +
                         " mode '" + mode + "' same " + std::to_string(same);
      ASSERT_EQ(mem.Start, start) << what;
      ASSERT_EQ(mem.End, end) << what;
      ASSERT_EQ(mem.Data, d.substr(start, end - start)) << what;
      ASSERT_EQ(disk.Start, start) << what;
      ASSERT_EQ(disk.End, end) << what;
      ASSERT_EQ(disk.Data, mem.Data) << what;
    }
  }
}

TEST(ReadTest, ReadsOnlyTheWindowAndItsSearches) {
  const int64_t budget = 300000;
  std::string d;
  std::mt19937 rng(7);
  while (d.size() < (20u << 20)) {
    d.append(std::uniform_int_distribution<size_t>(50, 4000)(rng), 'r');
    d += '\n';
  }
  int64_t size = static_cast<int64_t>(d.size());
  MemSource tail(d);
  Chunk c = readWindow(tail, size, false, -1, budget, "");
  EXPECT_LE(c.End - c.Start, budget + 4001);  // plus at most the line holding byte m - 1
  EXPECT_LE(tail.bytesRead(), 2 * budget + kSearchStep);

  std::string appended(1000, 'n');
  appended += '\n';
  MemSource grown(d + appended);
  Chunk next = readWindow(grown, size + 1001, true, c.End, budget, "");
  EXPECT_EQ(next.Start, size);
  EXPECT_EQ(next.Data, appended);
  EXPECT_LE(grown.bytesRead(), 2 * 1001);
}

TEST(ReadTest, AShrunkFileEndsThePieceAtWhatWasRead) {
  MemSource src("aaaa\nbbbb\n");
  Chunk c = readWindow(src, 15, true, 5, 100, "");  // measured at 15, now 10 bytes
  EXPECT_EQ(c.Size, 15);
  EXPECT_EQ(c.Start, 5);
  EXPECT_EQ(c.End, 10);
  EXPECT_EQ(c.Data, "bbbb\n");
}

TEST(FormatTest, HeaderLinesThenTheChunk) {
  EXPECT_EQ(Format("/home/ubuntu/t.jsonl", "", Chunk{}), "/home/ubuntu/t.jsonl\n\n");
  EXPECT_EQ(Format("/p", "q?", Chunk{15, 5, 10, "bbbb\n", true}), "/p\nq?\n15\n5\n10\nbbbb\n");
  EXPECT_EQ(Format("/p\xff", "", Chunk{3, 0, 3, "a\xc0z", true}), "/p\n\n3\n0\n3\naz");
}

// Python's decoder over every input in one run: records are a decimal length, a line feed and
// the bytes, both ways.
std::vector<std::string> pythonIgnore(const std::vector<std::string>& inputs,
                                      const base::TempDir& dir) {
  std::string records;
  for (const auto& in : inputs) records += std::to_string(in.size()) + "\n" + in;
  std::string file = putFile(dir, "in.bin", records);
  std::string cmd =
      "python3 -c \"import sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "while d:\n"
      "    n, _, d = d.partition(b'\\n')\n"
      "    s, d = d[:int(n)], d[int(n):]\n"
      "    o = s.decode('utf-8', 'ignore').encode('utf-8')\n"
      "    sys.stdout.buffer.write(b'%d\\n' % len(o) + o)\n"
      "\" " +
      file;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  std::vector<std::string> results;
  for (size_t at = 0; at < out.size();) {
    size_t lf = out.find('\n', at);
    size_t n = std::stoul(out.substr(at, lf - at));
    results.push_back(out.substr(lf + 1, n));
    at = lf + 1 + n;
  }
  return results;
}

TEST(SanitizeTest, AgreesWithPythonsIgnoringDecoder) {
  base::TempDir dir("halvorn-transcripts");
  std::vector<std::string> inputs = {
      "a\xff"
      "b",
      "\xef\xbf\xbd",         // U+FFFD itself stays
      "\xed\xa0\x80x",        // a surrogate
      "\xc0\xafx",            // an overlong slash
      "\xf4\x90\x80\x80y",    // above U+10FFFF
      "\xe2\x82",             // cut short at the end
      "\xf0\x9f\x98\x80 ok",  // a valid four-byte sequence
      "\xe2\x82"
      "A\x80\x80",  // cut short before ASCII, then stray continuations
  };
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 64);
  const char* pieces[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "x", "\n"};
  for (int i = 0; i < 40; ++i) {
    std::string s;
    for (int n = len(rng); n > 0; --n) {
      if (byte(rng) < 128) {
        s += pieces[byte(rng) % 5];
      } else {
        s += static_cast<char>(byte(rng));
      }
    }
    inputs.push_back(s);
  }
  std::vector<std::string> want = pythonIgnore(inputs, dir);
  ASSERT_EQ(want.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(Sanitize(inputs[i]), want[i]) << inputs[i];
}

}  // namespace
}  // namespace halvorn::transcripts

// What the socket tests share: a private data folder (short enough for socket paths), the log,
// a line client, and waiting with a deadline instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/eventually_test.h"
#include "base/socket.h"
#include "base/tempdir.h"
#include "base/wholefile.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn::delegation::testing {

using namespace std::chrono_literals;

// The data folder, chosen before anything asks for it; logs go to its file only.
inline const std::string& testData() {
  static const std::string dir = [] {
    std::string root = base::MakeTempDir("dg-").value();
    base::Setenv("TANDREL_HALVORN_DATA", root + "/data");
    EXPECT_TRUE(paths::Ensure());
    logx::Quiet();
    return root;
  }();
  return dir;
}

inline std::string logText() { return base::ReadWholeFile(paths::LogFile()).value_or(""); }
inline size_t logMark() { return logText().size(); }
// The log's lines written since `mark`, without their time stamps.
inline std::vector<std::string> logSince(size_t mark) {
  std::string text = logText();
  std::vector<std::string> lines;
  for (size_t at = mark; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    std::string line = text.substr(at, nl - at);
    size_t blank = line.find(' ');
    lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    at = nl + 1;
  }
  return lines;
}

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  return base::Eventually(done, limit, 2ms);
}

inline bool logShows(size_t mark, const std::string& line) {
  return eventually([&] {
    for (const auto& l : logSince(mark)) {
      if (l == line) return true;
    }
    return false;
  });
}

// One connection, read line by line.
class LineClient {
 public:
  explicit LineClient(base::Conn c) : c_(std::move(c)) {}
  static LineClient dial(const std::string& path) {
    return LineClient(base::DialUnix(path, base::Clock::now() + 5s).value());
  }

  bool send(std::string_view bytes) { return c_.Write(bytes).has_value(); }
  void closeWrite() { c_.ShutdownWrite(); }
  base::Conn& conn() { return c_; }

  // The next line without its LF; none at the end of the stream or after `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 10s) {
    auto deadline = base::Clock::now() + limit;
    std::vector<char> buf(64 * 1024);
    while (true) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
      }
      if (eof_) return std::nullopt;
      auto n = c_.Read(buf, deadline);
      if (!n) return std::nullopt;
      if (*n == 0) {
        eof_ = true;
        continue;
      }
      pending_.append(buf.data(), *n);
    }
  }
  // True when the stream ends within `limit` with nothing more to read.
  bool endsEmpty(std::chrono::milliseconds limit = 10s) {
    auto l = line(limit);
    return !l && eof_ && pending_.empty();
  }

 private:
  base::Conn c_;
  std::string pending_;
  bool eof_ = false;
};

}  // namespace halvorn::delegation::testing

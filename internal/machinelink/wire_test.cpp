#include "machinelink/wire.h"

#include <gtest/gtest.h>

#include "machinelink/fakestream_test.h"

namespace halvorn::machinelink {
namespace {

using testing::BytesStream;

TEST(ReadAccepted, JudgesReplyHeads) {
  const std::string body = R"({"error":"not in this fleet"})";
  struct Case {
    std::string name, bytes;
    ReplyKind kind;
    bool pending;
    std::optional<std::string> message;
  } cases[] = {
      {"plain 200", "HTTP/1.1 200 OK\r\n\r\n", ReplyKind::kAccepted, false, {}},
      {"pending any case",
       "HTTP/1.1 200 OK\r\nX-Tandrel-FLEET: PeNdInG\r\n\r\n",
       ReplyKind::kAccepted,
       true,
       {}},
      {"pending needs the blank",
       "HTTP/1.1 200 OK\r\nx-tandrel-fleet:pending\r\n\r\n",
       ReplyKind::kAccepted,
       false,
       {}},
      {"403 with message",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body,
       ReplyKind::kRefused, false, "not in this fleet"},
      {"403 length with blanks and junk after digits",
       "HTTP/1.1 403 x\r\ncontent-length:   " + std::to_string(body.size()) + "zz\r\n\r\n" + body +
           "trailing",
       ReplyKind::kRefused, false, "not in this fleet"},
      {"403 without length reads no body",
       "HTTP/1.1 403 x\r\n\r\n" + body,
       ReplyKind::kRefused,
       false,
       {}},
      {"403 error not a string",
       "HTTP/1.1 403 x\r\nContent-Length: 11\r\n\r\n{\"error\":5}",
       ReplyKind::kRefused,
       false,
       {}},
      {"403 body not JSON",
       "HTTP/1.1 403 x\r\nContent-Length: 5\r\n\r\nhello",
       ReplyKind::kRefused,
       false,
       {}},
      {"403 short body", "HTTP/1.1 403 x\r\nContent-Length: 900\r\n\r\n" + body,
       ReplyKind::kRefused, false, "not in this fleet"},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\n", ReplyKind::kOther, false, {}},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n", ReplyKind::kOther, false, {}},
      {"ends before the blank line", "HTTP/1.1 200 OK\r\n", ReplyKind::kOther, false, {}},
      {"empty", "", ReplyKind::kOther, false, {}},
      {"4096 bytes without an end still judged",
       "HTTP/1.1 200 " + std::string(5000, 'x'),
       ReplyKind::kAccepted,
       false,
       {}},
  };
  for (const auto& c : cases) {
    BytesStream s(c.bytes);
    Reply r = readAccepted(s);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.pending, c.pending) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
}

TEST(ReadAccepted, StopsAtTheHeadLimitAndNeverReadsPastTheBody) {
  BytesStream endless("HTTP/1.1 404 " + std::string(100000, 'y'));
  EXPECT_EQ(readAccepted(endless).kind, ReplyKind::kOther);
  EXPECT_EQ(endless.Consumed(), kMaxHead);
  BytesStream huge("HTTP/1.1 403 x\r\nContent-Length: 99999999999999999999\r\n\r\n" +
                   std::string(10000, ' '));
  EXPECT_EQ(readAccepted(huge).kind, ReplyKind::kRefused);
  EXPECT_LE(huge.Consumed(), 60 + kMaxBody) << "the length is clamped to 4096";
  BytesStream verb("HTTP/1.1 200 OK\r\n\r\ncontrol\n");
  readAccepted(verb);
  EXPECT_EQ(readLine(verb), "control") << "the verb after the head is left for readLine";
}

TEST(ReadLine, VerbLines) {
  struct Case {
    std::string bytes;
    bool failAtEnd;
    std::optional<std::string> want;
  } cases[] = {
      {"control\n", false, "control"},
      {"delegation-mcp\nmore", false, "delegation-mcp"},
      {"control\r\n", false, "control\r"},
      {"\n", false, ""},
      {std::string(256, 'v') + "\n", false, std::string(256, 'v')},
      {std::string(257, 'v') + "\n", false, std::nullopt},
      {"contr", false, std::nullopt},
      {"contr", true, std::nullopt},
  };
  for (const auto& c : cases) {
    BytesStream s(c.bytes, c.failAtEnd);
    EXPECT_EQ(readLine(s), c.want) << c.bytes.substr(0, 20);
  }
}

TEST(LogSafe, EscapesControlsAndCutsAtACharacterBoundary) {
  EXPECT_EQ(logSafe("ok"), "ok");
  EXPECT_EQ(logSafe("a\nb\rc\td\x1b[31m\x7f"), "a\\nb\\rc\\td\\x1b[31m\\x7f");
  EXPECT_EQ(logSafe("\xc2\x85next"), "\\x85next");
  EXPECT_EQ(logSafe("bad\xff"), "bad\xef\xbf\xbd");
  std::string longText = std::string(kMaxLoggedText - 1, 'a') + "\xc3\xa9";  // é over the limit
  EXPECT_EQ(logSafe(longText), std::string(kMaxLoggedText - 1, 'a'));
  EXPECT_LE(logSafe(std::string(1000, '\n')).size(), kMaxLoggedText);
}

}  // namespace
}  // namespace halvorn::machinelink

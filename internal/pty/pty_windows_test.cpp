// The pseudo console itself, with the system's cmd.exe as the program.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/env.h"
#include "base/eventually_test.h"
#include "pty/pty.h"

namespace halvorn::pty {
namespace {

using namespace std::chrono_literals;

// Everything the program writes, up to the end of the stream (the console closes after the
// program has ended).
std::string readAll(Process& p) {
  std::string out;
  std::jthread closer([&p] {
    p.Wait();
    std::this_thread::sleep_for(500ms);
    (void)p.Close();
  });
  char buf[4096];
  while (true) {
    auto n = p.Read(buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(PtyWindows, OutputAndExitCodeOfAProgram) {
  auto p = Start({"cmd.exe", "/d", "/c", "echo halvorn-pty-out& exit /b 3"}, "", std::nullopt, "",
                 80, 24);
  ASSERT_TRUE(p) << p.error().Message();
  std::string out = readAll(**p);
  EXPECT_NE(out.find("halvorn-pty-out"), std::string::npos) << out;
  EXPECT_EQ((*p)->Wait(), 3);
}

TEST(PtyWindows, KillEndsTheTreeAndCloseStopsWritesAndResizes) {
  auto p = Start({"cmd.exe", "/d", "/c", "ping -n 60 127.0.0.1 >NUL"}, "", std::nullopt, "", 0, 0);
  ASSERT_TRUE(p) << p.error().Message();
  base::Eventually([&] { return (*p)->Pids().size() >= 2; }, 20s, 20ms);
  EXPECT_GE((*p)->Pids().size(), 2u) << "cmd.exe and its ping";
  ASSERT_TRUE((*p)->Kill());
  EXPECT_EQ((*p)->Wait(), 1);
  ASSERT_TRUE((*p)->Close());
  auto r = (*p)->Resize(100, 30);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrFileClosed));
  char buf[64];
  while (true) {
    auto n = (*p)->Read(buf);
    if (!n || *n == 0) break;
  }
  auto w = (*p)->Write("x");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Is(ErrFileClosed));
  EXPECT_TRUE(base::Eventually([&] { return (*p)->Pids().empty(); }, 20s, 20ms));
}

// The idle work runs while the program is quiet, at most once per read, and the read still
// returns the output that comes afterwards.
TEST(PtyWindows, ReadRunsIdleWorkWhileTheProgramIsQuiet) {
  auto p = Start(
      {"cmd.exe", "/d", "/c", "echo halvorn-first& ping -n 3 127.0.0.1 >NUL& echo halvorn-second"},
      "", std::nullopt, "", 80, 24);
  ASSERT_TRUE(p) << p.error().Message();
  std::string out;
  int idles = 0;
  char buf[4096];
  while (out.find("halvorn-second") == std::string::npos) {
    int before = idles;
    auto n = (*p)->Read(
        buf, 50ms, [&] { ++idles; }, nullptr);
    ASSERT_TRUE(n) << n.error().Message();
    ASSERT_GT(*n, 0u) << "the stream ended before the second line: " << out;
    EXPECT_LE(idles - before, 1) << "once per read";
    out.append(buf, *n);
  }
  EXPECT_GE(idles, 1) << "two seconds of quiet between the lines";
  EXPECT_LT(out.find("halvorn-first"), out.find("halvorn-second"));
  (void)(*p)->Close();
}

// Typed input the terminal takes at once: a line read by the program.
TEST(PtyWindows, TryWriteHandsInputOverWithoutWaiting) {
  auto p = Start({"cmd.exe", "/d", "/v:on", "/c", "set /p line=& echo got-!line!"}, "",
                 std::nullopt, "", 80, 24);
  ASSERT_TRUE(p) << p.error().Message();
  auto n = (*p)->TryWrite("halvorn-typed\r");
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 14u) << "an empty input pipe has room for a short line";
  EXPECT_NE(readAll(**p).find("got-halvorn-typed"), std::string::npos);
  EXPECT_FALSE((*p)->TryWrite("x")) << "the console is gone";
}

TEST(PtyWindows, StartFailuresNameTheProgram) {
  auto missing =
      Start({"halvorn-no-such-program"}, "", std::vector<std::string>{"PATH=C:\\"}, "", 80, 24);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "pty: halvorn-no-such-program: not found on PATH");
  auto nul = Start({}, std::string("cmd.exe\0x", 9), std::nullopt, "", 80, 24);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().Message(), "invalid argument");
}

}  // namespace
}  // namespace halvorn::pty

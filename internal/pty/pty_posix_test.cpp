#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/eventually_test.h"
#include "base/tempdir_test.h"
#include "pty/pty.h"
#include "winutil/treetest.h"

namespace halvorn::pty {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "HOME=/tmp"};

std::unique_ptr<Process> startSh(const std::string& script, int64_t cols = 80, int64_t rows = 24,
                                 const std::string& dir = "") {
  auto p = Start({"sh", "-c", script}, "", kEnv, dir, cols, rows);
  EXPECT_TRUE(p) << p.error().Message();
  return p ? std::move(*p) : nullptr;
}

// Everything the program writes, up to the end of the stream.
std::string readAll(Process& p) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = p.Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Reads until `want` has appeared (or the stream ends).
std::string readUntil(Process& p, const std::string& want) {
  std::string out;
  char buf[4096];
  while (out.find(want) == std::string::npos) {
    auto n = p.Read(buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

bool allGone(const std::vector<int64_t>& pids) { return winutil::treetest::AllGone(pids, 20s); }

TEST(Pty, OutputEndsAtExitWithTheExitCode) {
  auto p = startSh("printf 'a\\nb'; exit 7");
  ASSERT_TRUE(p);
  EXPECT_EQ(readAll(*p), "a\r\nb") << "the terminal turns LF into CR LF";
  EXPECT_EQ(p->Wait(), 7);
  EXPECT_TRUE(p->Done().Closed());
  EXPECT_GT(p->Pid(), 0);
  EXPECT_LE(p->StartedAt(), std::chrono::system_clock::now());
  EXPECT_GT(p->StartedAt(), std::chrono::system_clock::now() - 60s);
}

// The idle work runs while the program is quiet, at most once per read, and the read still
// returns the output that comes afterwards.
TEST(Pty, ReadRunsIdleWorkWhileTheProgramIsQuiet) {
  auto p = startSh("printf a; sleep 1; printf b");
  ASSERT_TRUE(p);
  std::string out;
  int idles = 0;
  char buf[4096];
  while (out.find('b') == std::string::npos) {
    int before = idles;
    bool sawA = out.find('a') != std::string::npos;
    auto n = p->Read(
        buf, 20ms, [&] { ++idles; }, nullptr);
    ASSERT_TRUE(n) << n.error().Message();
    ASSERT_GT(*n, 0u) << "the stream ended before the second write";
    EXPECT_LE(idles - before, 1) << "once per read";
    out.append(buf, *n);
    if (sawA && out.find('b') != std::string::npos) {
      EXPECT_EQ(idles - before, 1) << "a second of quiet before the second write";
    }
  }
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(readAll(*p), "");
}

// A pipe watched beside the terminal: each time it is ready the watch drains it and counts.
class PipeWatch final : public Watch {
 public:
  PipeWatch() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~PipeWatch() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Poke() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
  void Handles(std::vector<int>& out) override { out.push_back(fds_[0]); }
  void Ready(std::span<const int> ready) override {
    for (int fd : ready) {
      EXPECT_EQ(fd, fds_[0]);
      char buf[64];
      while (::read(fds_[0], buf, sizeof buf) > 0) ++heard;
    }
  }
  int heard = 0;

 private:
  int fds_[2];
};

// The watch is heard while the read waits on a quiet program, and during a stream of output
// that never leaves the terminal empty; the read still returns the output.
TEST(Pty, ReadHearsItsWatchWhileWaitingAndWhileStreaming) {
  PipeWatch watch;
  char buf[4096];
  {
    auto p = startSh("sleep 1; printf done");
    ASSERT_TRUE(p);
    watch.Poke();
    std::string out;
    while (out.find("done") == std::string::npos) {
      auto n = p->Read(
          buf, 10s, [] {}, &watch);
      ASSERT_TRUE(n && *n > 0) << "the stream ended before the output";
      out.append(buf, *n);
    }
    EXPECT_EQ(watch.heard, 1) << "heard while no output came";
  }
  auto p = startSh("yes");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Read(
      buf, 10s, [] {}, &watch));
  // Time for the terminal to fill up, so that the reads below never find it empty.
  std::this_thread::sleep_for(300ms);
  int before = watch.heard;
  watch.Poke();
  for (int reads = 0; reads < 3; ++reads) {
    auto n = p->Read(
        std::span<char>(buf, 512), 10s, [] {}, &watch);
    ASSERT_TRUE(n && *n > 0);
  }
  EXPECT_EQ(watch.heard, before + 1);
}

TEST(Pty, TypedInputReachesTheProgram) {
  auto p = Start({"cat"}, "", kEnv, "", 80, 24);
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_TRUE((*p)->Write("hello\n"));
  // Once echoed by the terminal, once written back by cat.
  EXPECT_NE(readUntil(**p, "hello\r\nhello\r\n").find("hello\r\nhello\r\n"), std::string::npos);
  ASSERT_TRUE((*p)->Write("\x04"));
  EXPECT_EQ((*p)->Wait(), 0);
}

TEST(Pty, SizesAreDefaultedCappedAndResizable) {
  struct Case {
    int64_t cols, rows;
    std::string want;
  } cases[] = {{0, 0, "24 80"}, {-5, 30, "30 80"}, {40000, 10, "10 32767"}, {120, 40, "40 120"}};
  for (const auto& c : cases) {
    auto p = startSh("stty size", c.cols, c.rows);
    ASSERT_TRUE(p);
    EXPECT_EQ(readAll(*p), c.want + "\r\n") << c.cols << "x" << c.rows;
  }
  auto p = startSh("read x; stty size");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Resize(100, 30));
  ASSERT_TRUE(p->Write("\n"));
  EXPECT_NE(readAll(*p).find("30 100"), std::string::npos);
}

TEST(Pty, EnvironmentFolderAndCommandLine) {
  auto p = Start({"sh", "-c", "echo \"$FOO|$TERM\"; pwd"}, "",
                 std::vector<std::string>{"PATH=/bin", "FOO=1", "FOO=2"}, "/tmp", 80, 24);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(readAll(**p), "2|xterm-256color\r\n/tmp\r\n");

  auto q = Start({"ignored"}, R"(sh -c "echo \"quoted words\"")", kEnv, "", 80, 24);
  ASSERT_TRUE(q) << q.error().Message();
  EXPECT_EQ(readAll(**q), "quoted words\r\n") << "the command line wins over argv";
}

TEST(Pty, StartFailures) {
  struct Case {
    std::vector<std::string> argv;
    std::string dir;
    std::string text;
  } cases[] = {
      {{}, "", "pty: no command"},
      {{""}, "", "pty: no command"},
      {{"no-such-program-here"}, "", "pty: no-such-program-here: not found on PATH"},
      {{"./nope"}, "/tmp", "pty: ./nope: not found"},
      {{"sh"},
       "/nonexistent/dir",
       "pty: CreateProcess sh: chdir /nonexistent/dir: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto p = Start(c.argv, "", kEnv, c.dir, 80, 24);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().Message(), c.text);
  }
}

TEST(Pty, BareNamesAreLookedUpOnPathOnly) {
  base::TempDir folder("pty-test");
  const std::string& dir = folder.Path();
  std::string prog = dir + "/sh";
  { std::ofstream(prog) << "#!/bin/sh\necho planted\n"; }
  chmod(prog.c_str(), 0755);
  auto found = LookPath("sh", {"PATH=/bin"}, dir);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "/bin/sh") << "a program in the window's folder never wins";
  EXPECT_EQ(*LookPath("./sh", {"PATH=/bin"}, dir), dir + "/./sh");
  EXPECT_EQ(*LookPath(prog, {}, ""), prog);
  EXPECT_EQ(LookPath("sh", {"PATH=:" + dir + "/none"}, dir).error().Message(),
            "pty: sh: not found on PATH");
}

TEST(Pty, KillAndCloseEndTheWholeTree) {
  for (bool kill : {true, false}) {
    auto p = startSh("setsid sh -c 'sleep 300 & sleep 300' & sleep 300");
    ASSERT_TRUE(p);
    std::vector<int64_t> pids;
    base::Eventually([&] { return (pids = p->Pids()).size() >= 4; }, 20s);
    ASSERT_GE(pids.size(), 4u);
    if (kill) {
      ASSERT_TRUE(p->Kill());
      EXPECT_EQ(p->Wait(), -SIGKILL);
    }
    ASSERT_TRUE(p->Close());
    EXPECT_TRUE(allGone(pids)) << (kill ? "kill" : "close");
  }
}

TEST(Pty, AfterCloseWritesAndResizesFailAndReadsEnd) {
  auto p = startSh("sleep 300");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Close());
  auto r = p->Resize(10, 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrFileClosed));
  char buf[16];
  EXPECT_EQ(*p->Read(buf), 0u);
  p->Wait();
  auto w = p->Write("x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), "file already closed");
  EXPECT_TRUE(p->Close());
}

}  // namespace
}  // namespace halvorn::pty

// The server in front of the real host: a client's input is taken by the window's own reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/eventually_test.h"
#include "base/tempdir_test.h"
#include "logx/logx.h"
#include "panes/model/host.h"
#include "panes/model/queues.h"
#include "panes/wire/connsource.h"
#include "panes/wire/server.h"
#include "panes/wire/socketclient.h"

namespace halvorn::panes {
namespace {

using namespace std::chrono_literals;

// The windows' environment names the data folder, fixed before any test runs.
const std::unique_ptr<base::TempDir> dataDir = [] {
  logx::Quiet();
  auto dir = std::make_unique<base::TempDir>("panes-hostsvc");
  ::setenv("TANDREL_HALVORN_DATA", dir->Path().c_str(), 1);
  return dir;
}();

// How long a test waits for the host to see clients come and go: far more than it needs, so only
// a fault runs it out.
constexpr auto kWait = 60s;

class HostService : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dataDir->Path() + "/panes-" + std::to_string(next_++) + ".sock";
    auto l = base::Listener::ListenUnix(path_);
    ASSERT_TRUE(l) << l.error().Message();
    listener_ = std::move(*l);
    server_ = std::make_unique<Server>(host_, [this] { return host_.WindowCount(); });
    serving_ = std::thread([this] { server_->Serve(listener_); });
  }
  void TearDown() override {
    listener_.Close();
    serving_.join();
    server_->CloseConnections();
    (void)host_.Close();
  }
  void window(const std::string& script) {
    NewWindowRequest r;
    r.Argv = {"sh", "-c", script};
    r.Env = {"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C"};
    auto w = host_.NewWindow(r);
    ASSERT_TRUE(w) << w.error().Message();
  }
  std::unique_ptr<RemoteAttachment> attach(std::optional<int> terminal = std::nullopt) {
    AttachRequest req;
    req.Cols = 80;
    req.Rows = 24;
    auto a = DialAttach(path_, req, terminal);
    EXPECT_TRUE(a) << a.error().Message();
    return a ? std::move(*a) : nullptr;
  }
  // Reads `a` until `want` has appeared; what was read.
  static std::string readUntil(Attachment& a, const std::string& want) {
    std::string got;
    char buf[4096];
    while (got.find(want) == std::string::npos) {
      auto n = a.Read(buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    return got;
  }
  size_t clients() {
    auto c = host_.ListClients();
    return c ? c->size() : 0;
  }

  static inline int next_ = 0;
  std::string path_;
  Host host_;
  base::Listener listener_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
};

// Each line typed comes back through the window while other clients come and go on it.
TEST_F(HostService, InputAndEchoGoOnWhileOthersAttachAndDetach) {
  window("stty -echo; exec cat");
  auto a = attach();
  ASSERT_TRUE(a);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      auto b = attach();
      if (!b) return;
      char buf[256];
      (void)b->Read(buf);
      (void)b->Close();
    }
  });
  for (int i = 0; i < 200; ++i) {
    std::string line = "line-" + std::to_string(i);
    ASSERT_TRUE(a->Write(line + "\r"));
    std::string got = readUntil(*a, line + "\r\n");
    ASSERT_NE(got.find(line + "\r\n"), std::string::npos) << "line " << i << " got " << got;
  }
  done = true;
  churn.join();
  EXPECT_TRUE(base::Eventually([&] { return clients() == 1; }, kWait))
      << "the churned clients are gone";
}

// Frames sent in the same write as the attach request, and read ahead with it, are not lost.
TEST_F(HostService, FramesReadAheadWithTheRequestReachTheProgram) {
  window("stty -echo; exec cat");
  auto c = base::DialUnix(path_, base::Clock::now() + 10s);
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(c->Write("{\"op\":\"attach\",\"attach\":{\"cols\":80,\"rows\":24}}\n" +
                       encodeFrame(frameResize, encodeSize(100, 30)) +
                       encodeFrame(frameData, "early\r")));
  ConnSource src(*c);
  src.SetDeadline(base::Clock::now() + 60s);
  BufReader reader(src);
  auto reply = readLine(reader);
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(*reply, "{\"ok\":true}\n");
  std::string got;
  while (got.find("early\r\n") == std::string::npos) {
    auto f = readFrame(reader);
    ASSERT_TRUE(f) << f.error().Message() << " after " << got;
    got += f->payload;
  }
  auto w = host_.Get(0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Width, 100);
  EXPECT_EQ(w->Height, 30);
}

// Input past the window's limit ends the attachment that sent it; another client stays.
TEST_F(HostService, InputOverflowClosesOnlyTheClientThatSentIt) {
  // Raw, so that the terminal holds input back instead of dropping what a line cannot hold.
  window("stty raw -echo; printf raw; exec sleep 1000");
  auto flooder = attach();
  auto bystander = attach();
  ASSERT_TRUE(flooder && bystander);
  ASSERT_NE(readUntil(*bystander, "raw").find("raw"), std::string::npos);
  ASSERT_TRUE(base::Eventually([&] { return clients() == 2; }, kWait));
  const std::string mib(1u << 20, 'x');
  bool refused = false;
  for (size_t sent = 0; sent < kInputLimit + (8u << 20) && !refused; sent += mib.size())
    refused = !flooder->Write(mib);
  (void)readUntil(*flooder, "\x01never");
  EXPECT_FALSE(flooder->Exited().Closed()) << "the stream ends without an exit";
  EXPECT_TRUE(base::Eventually([&] { return clients() == 1; }, kWait));
  auto left = host_.ListClients();
  ASSERT_TRUE(left && left->size() == 1);
  EXPECT_TRUE(bystander->Write("still here"));
}

// A pseudo terminal standing for the user's: the test types on its master and reads what the
// pane host shows there; the attachment passes the slave.
struct UserTerminal {
  base::Fd master, slave;
  UserTerminal() {
    master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(master.Valid() && ::grantpt(master.Get()) == 0 && ::unlockpt(master.Get()) == 0);
    slave.Reset(::open(::ptsname(master.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(slave.Valid());
    termios t;
    ::tcgetattr(slave.Get(), &t);
    ::cfmakeraw(&t);  // as the attach command leaves it
    ::tcsetattr(slave.Get(), TCSANOW, &t);
  }
  void type(std::string_view keys) const {
    ASSERT_EQ(::write(master.Get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the terminal shows until `want` has appeared or it hangs up.
  std::string readUntil(const std::string& want) const {
    std::string got;
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + 30s;
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master.Get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(master.Get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Whether every slave descriptor but the test's own has been closed: the master hangs up once
  // the test closes that too.
  bool onlyTheTestHoldsIt() {
    slave.Reset();
    pollfd p{master.Get(), 0, 0};  // the hang-up alone, whatever output is unread
    return ::poll(&p, 1, 5000) == 1 && (p.revents & POLLHUP) != 0;
  }
};

// A terminal passed with the attach shows the window's output and gives it the keys, with the
// C-b prefix applied; the stream itself carries no output and ends once the host let go.
TEST_F(HostService, PassedTerminalShowsOutputAndTakesKeysUntilTheDetach) {
  struct Case {
    const char* name;
    std::function<void(UserTerminal&)> leave;
  };
  const Case cases[] = {
      {"C-b d",
       [](UserTerminal& t) {
         t.type(
             "\x02"
             "d");
       }},
      {"the terminal hangs up", [](UserTerminal& t) { t.master.Reset(); }},
  };
  window("stty -echo; echo READY; exec cat");
  for (const auto& c : cases) {
    UserTerminal tty;
    auto a = attach(tty.slave.Get());
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->TakesTerminal()) << c.name;
    EXPECT_NE(tty.readUntil("READY").find("READY"), std::string::npos) << c.name << ": repaint";
    tty.type("one\x02\x02two\r");
    EXPECT_NE(tty.readUntil("one\x02two\r\n").find("one\x02two\r\n"), std::string::npos)
        << c.name << ": C-b C-b types one C-b";
    c.leave(tty);
    char buf[64];
    auto n = a->Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u) << c.name << ": no output comes in frames";
    EXPECT_TRUE(a->Detached()) << c.name;
    EXPECT_FALSE(a->Exited().Closed()) << c.name;
    EXPECT_TRUE(base::Eventually([&] { return clients() == 0; }, kWait)) << c.name;
    if (tty.master.Valid()) {
      EXPECT_TRUE(tty.onlyTheTestHoldsIt()) << c.name << ": let go";
    }
  }
}

// The window's end: its last output reaches the terminal before the exit frame, and by then
// the host has let go of the terminal.
TEST_F(HostService, PassedTerminalShowsTheLastOutputThenTheExit) {
  window("read x; echo bye-$x; exit 3");
  UserTerminal tty;
  auto a = attach(tty.slave.Get());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->TakesTerminal());
  tty.type("now\r");
  char buf[64];
  auto n = a->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(a->Exited().Closed());
  EXPECT_EQ(a->ExitCode(), 3);
  EXPECT_FALSE(a->Detached());
  EXPECT_NE(tty.readUntil("bye-now").find("bye-now"), std::string::npos);
  EXPECT_TRUE(tty.onlyTheTestHoldsIt());
}

// A terminal that takes nothing more does not keep the host once the client has gone.
TEST_F(HostService, StalledPassedTerminalIsLetGoWhenTheClientGoes) {
  window("exec yes flood");
  UserTerminal tty;
  auto a = attach(tty.slave.Get());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->TakesTerminal());
  ASSERT_NE(tty.readUntil("flood").find("flood"), std::string::npos);
  ASSERT_TRUE(base::Eventually([&] { return clients() == 1; }, kWait));
  // Output stopped as by C-s at a terminal that honours it: it takes nothing more.
  termios t;
  ::tcgetattr(tty.slave.Get(), &t);
  t.c_iflag |= IXON;
  ::tcsetattr(tty.slave.Get(), TCSANOW, &t);
  tty.type("\x13");
  ASSERT_TRUE(base::Eventually(
      [&] {
        pollfd p{tty.slave.Get(), POLLOUT, 0};
        return ::poll(&p, 1, 0) == 0;
      },
      kWait));
  ASSERT_TRUE(a->Close());
  EXPECT_TRUE(base::Eventually([&] { return clients() == 0; }, 10s));
  EXPECT_TRUE(tty.onlyTheTestHoldsIt());
}

// What is not a terminal is not taken: the attachment relays the output in frames.
TEST_F(HostService, PassedNonTerminalLeavesTheAttachmentRelaying) {
  window("stty -echo; exec cat");
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  base::Fd r(pipe[0]), w(pipe[1]);
  auto a = attach(w.Get());
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->TakesTerminal());
  ASSERT_TRUE(a->Write("relayed\r"));
  EXPECT_NE(readUntil(*a, "relayed\r\n").find("relayed\r\n"), std::string::npos);
  w.Reset();
  ::fcntl(r.Get(), F_SETFL, O_NONBLOCK);
  char b;
  EXPECT_EQ(::read(r.Get(), &b, 1), 0) << "the host kept no copy of the pipe";
}

}  // namespace
}  // namespace halvorn::panes

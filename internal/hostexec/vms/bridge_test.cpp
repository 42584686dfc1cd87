// The bridge over a real socket pair: new terminals on real pseudo terminals, and windows of a
// real pane host model served on a private socket.
#include "hostexec/vms/bridge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "base/eventually_test.h"
#include "hostexec/testdirs.h"
#include "hostexec/vms/frames.h"
#include "panes/model/host.h"
#include "panes/wire/server.h"
#include "panes/wire/socketclient.h"

namespace halvorn::hostexec {
namespace {

using namespace std::chrono_literals;

class SocketConn : public BridgeConn {
 public:
  explicit SocketConn(base::Conn c) : c_(std::move(c)) {}
  base::Result<size_t> Read(std::span<char> buf) override { return c_.Read(buf); }
  base::Status Write(std::string_view data) override { return c_.Write(data); }
  bool CloseWrite() override {
    c_.ShutdownWrite();
    return true;
  }
  void Shutdown() override { c_.Shutdown(); }
  void Close() override { c_.Close(); }

 private:
  base::Conn c_;
};

struct FrameIn {
  uint8_t type;
  std::string payload;
};

std::string frame(uint8_t type, std::string_view payload) {
  std::string f(kFrameHead, '\0');
  putFrameHead(f.data(), type, static_cast<uint32_t>(payload.size()));
  return f + std::string(payload);
}

std::string resize(uint16_t cols, uint16_t rows) {
  return frame(frameResize, std::string{static_cast<char>(cols >> 8), static_cast<char>(cols),
                                        static_cast<char>(rows >> 8), static_cast<char>(rows)});
}

// The remote caller's end of one bridge, with the bridge running on its own thread.
class Caller {
 public:
  Caller(const base::Json& body, PaneConnector panes = nullptr) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    mine_ = base::Conn(base::Fd(fds[0]));
    bridge_ = std::thread(
        [conn = std::make_shared<SocketConn>(base::Conn(base::Fd(fds[1]))), body, panes, this] {
          ServeInteractive(*conn, body, panes);
          done_.Close();
        });
  }
  ~Caller() {
    mine_.Shutdown();
    bridge_.join();
  }

  void Send(std::string_view bytes) { ASSERT_TRUE(mine_.Write(bytes)); }
  void CloseWrite() { mine_.ShutdownWrite(); }
  bool BridgeDone(std::chrono::milliseconds limit = 20s) { return done_.WaitFor(limit); }

  // Everything up to the end of the HTTP head.
  std::string Head() {
    while (buf_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    size_t end = buf_.find("\r\n\r\n");
    if (end == std::string::npos) return std::exchange(buf_, "");
    std::string head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    return head;
  }
  // The rest of a failure reply.
  std::string Rest() {
    while (fill()) {
    }
    return std::exchange(buf_, "");
  }
  // The next frame; none at the end of the stream.
  std::optional<FrameIn> Next() {
    while (buf_.size() < kFrameHead && fill()) {
    }
    if (buf_.size() < kFrameHead) return std::nullopt;
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(buf_[i])); };
    uint32_t length = b(1) << 24 | b(2) << 16 | b(3) << 8 | b(4);
    while (buf_.size() < kFrameHead + length && fill()) {
    }
    if (buf_.size() < kFrameHead + length) return std::nullopt;
    FrameIn f{static_cast<uint8_t>(buf_[0]), buf_.substr(kFrameHead, length)};
    buf_.erase(0, kFrameHead + length);
    return f;
  }
  // Output until `want` shows up (or the stream ends); the frames seen go to `frames`.
  std::string OutputUntil(std::string_view want, std::vector<FrameIn>* frames = nullptr) {
    std::string out;
    while (out.find(want) == std::string::npos) {
      auto f = Next();
      if (!f) break;
      if (f->type == frameData) out += f->payload;
      if (frames) frames->push_back(*f);
      if (f->type != frameData) break;
    }
    return out;
  }

 private:
  bool fill() {
    char tmp[65536];
    auto n = mine_.Read(tmp, base::Clock::now() + 30s);
    if (!n || *n == 0) return false;
    buf_.append(tmp, *n);
    return true;
  }

  base::Conn mine_;
  std::string buf_;
  base::Signal done_;
  std::thread bridge_;
};

constexpr std::string_view kOKHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";

bool processGone(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0; }

bool eventually(const std::function<bool()>& done) { return base::Eventually(done, 20s); }

// What the terminal starter was asked for.
struct Opened {
  std::string command;
  EnvList env;
  std::string dir;
  int64_t cols = 0, rows = 0;
};

class NewTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOpenTerminal([this](const std::string& command, const EnvList& env, const std::string& dir,
                           int64_t cols, int64_t rows) -> base::Result<std::unique_ptr<Terminal>> {
      last_ = {command, env, dir, cols, rows};
      if (!fail_.empty()) return base::Fail(base::Error(fail_));
      auto p = pty::Start({"/bin/bash", "--noprofile", "--norc", "-c", command}, "", env, dir, cols,
                          rows);
      if (!p) return base::Fail(p.error());
      return AdoptProcess(std::move(*p));
    });
  }
  void TearDown() override { SetOpenTerminal(nullptr); }

  Opened last_;
  std::string fail_;
};

TEST_F(NewTerminal, FramesBothWaysThenTheExitFrameAndTheEnd) {
  Caller c(base::Json{{"interactive", true},
                      {"command",
                       "echo home:/home/ubuntu:$TERM:$COLORTERM:$(pwd); read -r a; "
                       "echo got:$a; stty size; exit 3"}});
  ASSERT_EQ(c.Head(), kOKHead);
  EXPECT_EQ(last_.cols, 80);
  EXPECT_EQ(last_.rows, 24);
  const std::string home = testing::HomeDir();
  std::string shown = "home:" + home + ":xterm-256color:truecolor:" + home;
  EXPECT_NE(c.OutputUntil(shown).find(shown), std::string::npos) << "the command was mapped";
  c.Send(frame(7, "0123456789") + std::string("\x01\x00\x00\x00\x03\x00\x10\x00", 8) +
         resize(100, 40) + frame(frameData, "abc\r"));
  std::vector<FrameIn> frames;
  std::string out = c.OutputUntil("\x01", &frames);
  EXPECT_NE(out.find("got:abc"), std::string::npos) << out;
  EXPECT_NE(out.find("40 100"), std::string::npos) << "one resize, the short one ignored: " << out;
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().type, frameExit);
  EXPECT_EQ(frames.back().payload, std::string("\x00\x00\x00\x03", 4));
  EXPECT_FALSE(c.Next()) << "the stream ends after the exit frame";
  EXPECT_TRUE(c.BridgeDone());
}

TEST_F(NewTerminal, OutputComesInFramesOfAtMost32KiB) {
  Caller c(base::Json{{"interactive", true},
                      {"command", "head -c 300000 /dev/zero | tr '\\0' a; exit 0"}});
  ASSERT_EQ(c.Head(), kOKHead);
  size_t total = 0;
  std::optional<FrameIn> f;
  while ((f = c.Next()) && f->type == frameData) {
    EXPECT_GE(f->payload.size(), 1u);
    EXPECT_LE(f->payload.size(), kOutputChunk);
    total += f->payload.size();
  }
  EXPECT_EQ(total, 300000u);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, std::string(4, '\0'));
}

TEST_F(NewTerminal, ACallerThatLeavesOrBreaksTheRulesEndsTheProgramWithoutAnExitFrame) {
  for (bool oversized : {false, true}) {
    Caller c(base::Json{{"interactive", true}, {"command", "echo pid:$$; exec sleep 600"}});
    ASSERT_EQ(c.Head(), kOKHead);
    std::string out = c.OutputUntil("\n");
    auto at = out.find("pid:");
    ASSERT_NE(at, std::string::npos) << out;
    int64_t pid = std::stoll(out.substr(at + 4));
    if (oversized) {
      std::string head(kFrameHead, '\0');
      putFrameHead(head.data(), frameData, kMaxInputFrame + 1);
      c.Send(head);
    } else {
      c.CloseWrite();
    }
    ASSERT_TRUE(c.BridgeDone()) << "oversized " << oversized;
    EXPECT_TRUE(eventually([&] { return processGone(pid); })) << "oversized " << oversized;
    std::optional<FrameIn> f;
    while ((f = c.Next())) EXPECT_EQ(f->type, frameData) << "no exit frame";
  }
}

TEST_F(NewTerminal, FailuresBeforeTheStreamAreJSON500s) {
  fail_ = "bash said \"no\"\x07\x0b";
  Caller c(base::Json{{"interactive", true}, {"cols", 0}, {"rows", 70000.9}});
  std::string head = c.Head();
  std::string body = c.Rest();
  EXPECT_EQ(last_.cols, 1);
  EXPECT_EQ(last_.rows, 65535);
  EXPECT_EQ(head, "HTTP/1.1 500 Error\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
  bool ok = false;
  base::Json j = base::ParseJSON(body, &ok);
  ASSERT_TRUE(ok) << body;
  EXPECT_EQ(j["error"], "couldn't start a terminal: " + fail_);

  SetOpenTerminal(nullptr);
  Caller none(base::Json{{"interactive", true}});
  none.Head();
  EXPECT_EQ(base::ParseJSON(none.Rest())["error"],
            "couldn't start a terminal: no terminal support");
}

TEST(TerminalSize, DefaultsBoundsAndFractions) {
  struct Case {
    base::Json body;
    int64_t want;
  } cases[] = {
      {base::Json::object(), 80}, {{{"cols", 120}}, 120},    {{{"cols", 99.9}}, 99},
      {{{"cols", -5}}, 1},        {{{"cols", 0.5}}, 1},      {{{"cols", 1e300}}, 65535},
      {{{"cols", "100"}}, 80},    {{{"cols", nullptr}}, 80},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSize(c.body, "cols", 80), c.want) << c.body;
}

// A pane host model served on a private socket, as the daemon reaches the real one.
class Attach : public ::testing::Test {
 protected:
  void SetUp() override {
    sock_ = testing::TempDir() + "/panes.sock";
    auto l = base::Listener::ListenUnix(sock_);
    ASSERT_TRUE(l) << l.error().Message();
    listener_ = std::move(*l);
    server_ = std::make_unique<panes::Server>(host_, [this] { return host_.WindowCount(); });
    serving_ = std::thread([this] { server_->Serve(listener_); });
  }
  void TearDown() override {
    listener_.Close();
    serving_.join();
    server_->CloseConnections();
  }
  PaneConnector connector() {
    return [path = sock_] { return panes::Dial(path); };
  }
  int64_t window(const std::string& script) {
    panes::NewWindowRequest req;
    req.Argv = {"/bin/bash", "--noprofile", "--norc", "-c", script};
    auto w = host_.NewWindow(req);
    EXPECT_TRUE(w) << w.error().Message();
    return w ? w->Index : -1;
  }

  panes::Host host_;
  std::string sock_;
  base::Listener listener_;
  std::unique_ptr<panes::Server> server_;
  std::thread serving_;
};

TEST_F(Attach, DrivesTheActiveWindowUntilItsProgramExits) {
  window("echo first; exec sleep 600");
  int64_t second = window("echo second-ready; read -r x; echo in:$x; exit 3");
  ASSERT_TRUE(host_.SelectWindow(second));
  Caller c(base::Json{{"interactive", true}, {"view", false}, {"sizePassive", true}, {"cols", 90}},
           connector());
  ASSERT_EQ(c.Head(), kOKHead);
  EXPECT_NE(c.OutputUntil("second-ready").find("second-ready"), std::string::npos);
  auto clients = host_.ListClients();
  ASSERT_TRUE(clients && clients->size() == 1);
  EXPECT_EQ((*clients)[0].Window, second);
  EXPECT_TRUE((*clients)[0].Passive);
  EXPECT_EQ((*clients)[0].Cols, 90);
  c.Send(frame(frameData, "yo\r"));
  std::vector<FrameIn> frames;
  EXPECT_NE(c.OutputUntil("\x01", &frames).find("in:yo"), std::string::npos);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().type, frameExit);
  EXPECT_EQ(frames.back().payload, std::string("\x00\x00\x00\x03", 4));
  EXPECT_FALSE(c.Next());
}

TEST_F(Attach, LeavingDetachesAndTheWindowGoesOn) {
  int64_t w = window("echo up; exec cat");
  Caller c(base::Json{{"interactive", true}, {"window", static_cast<double>(w)}}, connector());
  ASSERT_EQ(c.Head(), kOKHead);
  c.OutputUntil("up");
  c.CloseWrite();
  ASSERT_TRUE(c.BridgeDone());
  EXPECT_TRUE(eventually([&] {
    auto cl = host_.ListClients();
    return cl && cl->empty();
  }));
  auto got = host_.Get(w);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Alive);
}

TEST_F(Attach, AStreamEndingBeforeTheProgramGivesExitCodeZero) {
  window("echo up; exec cat");
  Caller c(base::Json{{"interactive", true}, {"view", nullptr}}, connector());
  ASSERT_EQ(c.Head(), kOKHead);
  c.OutputUntil("up");
  server_->CloseConnections();  // the pane host goes away
  std::vector<FrameIn> frames;
  c.OutputUntil("\x01", &frames);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().type, frameExit);
  EXPECT_EQ(frames.back().payload, std::string(4, '\0'));
}

TEST_F(Attach, FailuresNameWhatWasMissing) {
  struct Case {
    base::Json body;
    PaneConnector panes;
    std::string want;
  } cases[] = {
      {{{"view", true}}, nullptr, "no pane host"},
      {{{"window", 0}},
       [] {
         return base::Result<std::unique_ptr<panes::Client>>(
             base::Fail(base::Error("pane host: down")));
       },
       "pane host: down"},
      {{{"view", "x"}}, connector(), "no window to attach to"},
      {{{"window", 9}}, connector(), "can't find window: 9"},
  };
  for (auto& k : cases) {
    base::Json body = k.body;
    body["interactive"] = true;
    Caller c(body, k.panes);
    EXPECT_TRUE(c.Head().starts_with("HTTP/1.1 500 Error\r\n")) << k.want;
    EXPECT_EQ(base::ParseJSON(c.Rest())["error"], "couldn't start a terminal: " + k.want);
  }
}

}  // namespace
}  // namespace halvorn::hostexec

#include "delegation/shim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>

#include "delegation/hub.h"
#include "delegation/lines.h"
#include "delegation/shimstream.h"
#include "delegation/support_test.h"

namespace halvorn::delegation {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::logMark;
using testing::logShows;

// Sets or clears variables for one test and puts them back after it.
class EnvGuard {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    saved_.emplace_back(name, base::LookupEnv(name));
    apply(name, value);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      base::Setenv(name, *value);
    } else {
      base::Unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HelloWindow, NamesTheWindowFromTheEnvironmentOrTheHook) {
  PaneWindowHook toFive = [](const std::string& pane) -> base::Result<int> {
    if (pane == "%3") return 5;
    return base::Failf("no pane {}", pane);
  };
  struct Case {
    std::optional<std::string> window, pane;
    PaneWindowHook hook;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"3", std::nullopt, nullptr, "w3"},  {" 7\n", std::nullopt, nullptr, "w7"},
      {"+2", std::nullopt, nullptr, "w2"}, {"-4", "%3", toFive, "w-4"},
      {"3", "%3", toFive, "w3"},           {std::nullopt, std::nullopt, nullptr, "w-1"},
      {"x", std::nullopt, nullptr, "w-1"}, {"", std::nullopt, nullptr, "w-1"},
      {"x", "%3", toFive, "w5"},           {std::nullopt, "%3", toFive, "w5"},
      {std::nullopt, "%9", toFive, "w-1"}, {std::nullopt, "%3", nullptr, "w-1"},
      {std::nullopt, "", toFive, "w-1"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("TANDREL_WINDOW", c.window);
    env.set("TMUX_PANE", c.pane);
    SetPaneWindowHook(c.hook);
    EXPECT_EQ(HelloWindow(), c.want)
        << c.window.value_or("(unset)") << " / " << c.pane.value_or("(unset)");
  }
  SetPaneWindowHook(nullptr);
}

// The hub's end of delegation.sock, driven by the test: each connection the shim makes is
// handed out in turn.
class FakeHub {
 public:
  explicit FakeHub(const std::string& path) : ln_(base::Listener::ListenUnix(path).value()) {
    accepter_ = std::thread([this] {
      while (auto c = ln_.Accept()) {
        std::lock_guard lock(mu_);
        conns_.push_back(std::move(*c));
        cond_.notify_all();
      }
    });
  }
  ~FakeHub() { stop(); }

  // The next connection; the test fails when none comes within the limit.
  LineClient next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    if (!cond_.wait_for(lock, limit, [this] { return !conns_.empty(); })) {
      ADD_FAILURE() << "the shim did not connect";
      return LineClient(base::Conn());
    }
    auto c = std::move(conns_.front());
    conns_.pop_front();
    return LineClient(std::move(c));
  }
  // A connection with its hello line read.
  LineClient hello() {
    auto c = next();
    EXPECT_EQ(c.line(), "tandrel-hello w3");
    return c;
  }
  void stop() {
    ln_.Close();
    if (accepter_.joinable()) accepter_.join();
    conns_.clear();
  }

 private:
  base::Listener ln_;
  std::mutex mu_;
  std::condition_variable cond_;
  std::deque<base::Conn> conns_;
  std::thread accepter_;
};

const std::string kWait =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait","arguments":{"timeout_seconds":10}}})";
const std::string kPing = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
const std::string kLostTool =
    R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":")" +
    std::string(kLostCallText) + R"("}],"isError":true}})";
const std::string kLostPing = R"({"jsonrpc":"2.0","id":"p","error":{"code":-32000,"message":")" +
                              std::string(kLostCallText) + R"("}})";

const std::string kReply = R"({"jsonrpc":"2.0","id":1.0,"result":{"content":[]}})";

// A shim on a thread of its own, its standard streams in memory and its clock the test's.
class ShimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    path = testing::testData() + "/s" + std::to_string(n++) + ".sock";
  }
  void TearDown() override {
    if (!running_.valid()) return;
    closeInput();
    if (hub) hub->stop();
    if (running_.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the shim did not end";
      std::abort();  // its thread still uses this fixture
    }
  }

  void start(std::string hello = "w3") {
    opt.in = [this](std::span<char> buf) -> base::Result<size_t> {
      std::unique_lock lock(inMu_);
      inCond_.wait(lock, [this] { return inAt_ < in_.size() || inClosed_; });
      if (inAt_ == in_.size()) return size_t{0};
      size_t n = std::min(buf.size(), in_.size() - inAt_);
      std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(inAt_), n, buf.begin());
      inAt_ += n;
      if (inAt_ == in_.size()) in_.clear(), inAt_ = 0;
      return n;
    };
    opt.out = [this](std::string_view line) {
      std::lock_guard lock(outMu_);
      out_.emplace_back(line);
      outCond_.notify_all();
    };
    opt.socketPath = path;
    opt.hello = std::move(hello);
    opt.watchdogPeriod = 5ms;
    opt.reconnectPause = 10ms;
    opt.clock = [this] { return base::Clock::now() + base::Clock::duration(skew_.load()); };
    running_ = std::async(std::launch::async, [this] { runShim(opt); });
  }
  void type(std::string_view bytes) {
    std::lock_guard lock(inMu_);
    in_ += bytes;
    inCond_.notify_all();
  }
  void closeInput() {
    std::lock_guard lock(inMu_);
    inClosed_ = true;
    inCond_.notify_all();
  }
  // The shim's next line on standard output, without its LF; none within the limit.
  std::optional<std::string> said(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(outMu_);
    if (!outCond_.wait_for(lock, limit, [this] { return !out_.empty(); })) return std::nullopt;
    std::string line = out_.front();
    out_.pop_front();
    EXPECT_TRUE(line.ends_with("\n")) << line;
    line.pop_back();
    return line;
  }
  bool ends(std::chrono::milliseconds limit = 10s) {
    return running_.wait_for(limit) == std::future_status::ready;
  }
  void advance(base::Clock::duration d) { skew_ += d.count(); }

  // A shim connected to a fake hub, with the wait call and the ping written to it.
  LineClient twoCallsUnderWay() {
    hub = std::make_unique<FakeHub>(path);
    start();
    auto c = hub->hello();
    type(kWait + "\n" + kPing + "\n");
    EXPECT_EQ(c.line(), kWait);
    EXPECT_EQ(c.line(), kPing);
    return c;
  }
  // Once the connection of twoCallsUnderWay is lost: both calls answered as lost, and the
  // next connection starts fresh.
  void expectBothLostThenAFreshStart(size_t mark) {
    EXPECT_EQ(said(), kLostTool);
    EXPECT_EQ(said(), kLostPing);
    EXPECT_TRUE(logShows(mark, "delegation: relay stream lost with 2 call(s) under way"));
    auto again = hub->hello();
    type(kPing + "\n");
    EXPECT_EQ(again.line(), kPing) << "the next connection starts fresh";
  }

  std::string path;
  ShimOptions opt;
  std::unique_ptr<FakeHub> hub;

 private:
  std::mutex inMu_, outMu_;
  std::condition_variable inCond_, outCond_;
  std::string in_;
  size_t inAt_ = 0;  // what the shim has read of in_
  bool inClosed_ = false;
  std::deque<std::string> out_;
  std::atomic<base::Clock::rep> skew_{0};
  std::future<void> running_;
};

TEST_F(ShimTest, HelloLineWithTheWindowVariable) {
  EnvGuard env;
  env.set("TANDREL_WINDOW", "3");
  hub = std::make_unique<FakeHub>(path);
  start(HelloWindow());
  EXPECT_EQ(hub->next().line(), "tandrel-hello w3");
}

TEST_F(ShimTest, HelloLineWithoutIt) {
  EnvGuard env;
  env.set("TANDREL_WINDOW", std::nullopt);
  env.set("TMUX_PANE", std::nullopt);
  hub = std::make_unique<FakeHub>(path);
  start(HelloWindow());
  EXPECT_EQ(hub->next().line(), "tandrel-hello w-1");
}

TEST_F(ShimTest, WaitsForTheDaemonThenWritesAfterTheHello) {
  start();
  type(kPing + "\n");
  EXPECT_FALSE(said(300ms)) << "nothing is answered while no connection exists";
  hub = std::make_unique<FakeHub>(path);
  auto c = hub->hello();
  EXPECT_EQ(c.line(), kPing);
}

TEST_F(ShimTest, ResponsesSettleCallsAndRequestsFromTheFarSidePassThrough) {
  auto c = twoCallsUnderWay();
  const std::string farRequest = R"({"jsonrpc":"2.0","id":"p","method":"roots/list"})";
  ASSERT_TRUE(c.send(kReply + "\n" + farRequest + "\n"));
  EXPECT_EQ(said(), kReply);
  EXPECT_EQ(said(), farRequest);
  size_t mark = logMark();
  c.conn().Shutdown();
  EXPECT_EQ(said(), kLostPing) << "the far side's request settled nothing";
  EXPECT_TRUE(logShows(mark, "delegation: relay stream lost with 1 call(s) under way"));
  EXPECT_FALSE(said(100ms));
}

TEST_F(ShimTest, BrokenRelayAnswersEveryCallUnderWay) {
  auto c = twoCallsUnderWay();
  size_t mark = logMark();
  c.conn().Shutdown();
  expectBothLostThenAFreshStart(mark);
}

TEST_F(ShimTest, SilentRelayIsDroppedAtTheFirstCallPastItsLimit) {
  auto c = twoCallsUnderWay();
  size_t mark = logMark();
  advance(49s);
  EXPECT_FALSE(said(100ms));
  advance(12s);  // past the wait's 50 s and the ping's 60 s
  EXPECT_TRUE(logShows(
      mark, "delegation: no reply to tools/call wait within 50 s — dropping the relay stream"));
  EXPECT_TRUE(c.endsEmpty());
  expectBothLostThenAFreshStart(mark);
}

TEST_F(ShimTest, ALineOverTheCapEndsARelayStreamWithLostReplies) {
  auto c = twoCallsUnderWay();
  size_t mark = logMark();
  (void)c.send(std::string(kMaxLine + 1, 'x'));
  EXPECT_TRUE(
      logShows(mark, "delegation: a line over 64 MiB from delegation.sock — dropping the stream"));
  EXPECT_TRUE(c.endsEmpty());
  expectBothLostThenAFreshStart(mark);
}

TEST_F(ShimTest, ALineOverTheCapOnALocalStreamLeavesItsCallsHeld) {
  hub = std::make_unique<FakeHub>(path);
  start();
  auto c = hub->hello();
  ASSERT_TRUE(c.send("tandrel-local\n"));
  type(kPing + "\n");
  EXPECT_EQ(c.line(), kPing);
  size_t mark = logMark();
  (void)c.send(std::string(kMaxLine + 1, 'x'));
  EXPECT_TRUE(c.endsEmpty());
  auto next = hub->hello();
  EXPECT_EQ(next.line(), kPing) << "resent, not answered as lost";
  EXPECT_TRUE(logShows(mark, "delegation: 1 held call(s) go to the relay"));
  EXPECT_FALSE(said(100ms));
}

TEST_F(ShimTest, InputLinesOverTheCapAreNeverSent) {
  hub = std::make_unique<FakeHub>(path);
  start();
  auto c = hub->hello();
  const std::string pad = std::string(kMaxLine, 'x');
  size_t mark = logMark();
  // The id after the payload, as some clients write it; the last line lacks its LF.
  type(R"({"jsonrpc":"2.0","method":"tools/call","params":{"pad":")" + pad + R"("},"id":9})" +
       "\n" + R"({"jsonrpc":"2.0","method":"notifications/x","params":")" + pad + "\"}\n" + kPing +
       "\n" + R"({"jsonrpc":"2.0","id":[1],"method":"ping","params":")" + pad + "\"}");
  closeInput();
  const std::string refused =
      "\"error\":{\"code\":-32600,\"message\":\"This message is longer than 64 MiB, the most "
      "the delegation link carries in one line, so it was not sent.\"}}";
  EXPECT_EQ(said(), R"({"jsonrpc":"2.0","id":9,)" + refused);
  EXPECT_EQ(c.line(), kPing) << "only the short line is sent";
  EXPECT_EQ(said(), R"({"jsonrpc":"2.0","id":[1],)" + refused);
  EXPECT_TRUE(c.endsEmpty()) << "nothing more reaches the hub before the end of the input";
  auto lines = testing::logSince(mark);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "delegation: a request over 64 MiB from the agent — answered, not sent"),
            2);
  EXPECT_TRUE(logShows(mark, "delegation: a line over 64 MiB from the agent — dropped"));
  c.conn().Shutdown();
  EXPECT_TRUE(ends());
}

TEST_F(ShimTest, CallsALocalStreamHeldGoToTheNextConnectionInOrder) {
  hub = std::make_unique<FakeHub>(path);
  start();
  auto c = hub->hello();
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/message"})";
  ASSERT_TRUE(c.send("tandrel-local\n" + note + "\n"));
  EXPECT_EQ(said(), note) << "the marker is the shim's, not the agent's";
  type(kWait + "\n" + kPing + "\n");
  EXPECT_EQ(c.line(), kWait);
  EXPECT_EQ(c.line(), kPing);
  advance(1000h);
  EXPECT_FALSE(said(200ms)) << "a call the hub holds is never overdue";

  size_t mark = logMark();
  c.closeWrite();  // what the hub does when a relay parks
  auto relay = hub->hello();
  EXPECT_TRUE(logShows(mark, "delegation: 2 held call(s) go to the relay"));
  EXPECT_EQ(relay.line(), kWait);
  EXPECT_EQ(relay.line(), kPing);
  ASSERT_TRUE(relay.send(kReply + "\n"));
  EXPECT_EQ(said(), kReply);
  EXPECT_FALSE(said(100ms)) << "exactly one reply, from the relay";
}

TEST_F(ShimTest, InputEndingWithNothingPendingEndsWithoutADaemon) {
  start();
  closeInput();
  EXPECT_TRUE(ends(5s));
}

TEST_F(ShimTest, InputEndingReachesTheHubAndRepliesStillCome) {
  hub = std::make_unique<FakeHub>(path);
  start();
  auto c = hub->hello();
  type(kPing);  // the last line may lack its LF
  closeInput();
  std::string got;
  std::vector<char> buf(1024);
  auto deadline = base::Clock::now() + 10s;
  while (auto n = c.conn().Read(buf, deadline)) {
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, kPing) << "then the end of standard input";
  EXPECT_FALSE(ends(100ms)) << "the shim reads the connection to its end";
  const std::string pong = R"({"jsonrpc":"2.0","id":"p","result":{}})";
  ASSERT_TRUE(c.send(pong + "\n"));
  EXPECT_EQ(said(), pong);
  c.conn().Shutdown();
  EXPECT_TRUE(ends());
  EXPECT_FALSE(said(0ms)) << "an answered call is not lost";
}

TEST_F(ShimTest, TheHubAnswersThroughTheShim) {
  Hub real(path);
  ASSERT_TRUE(real.Start());
  start();
  type(kPing + "\n");
  EXPECT_EQ(said(), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  closeInput();
  EXPECT_TRUE(ends());
}

}  // namespace
}  // namespace halvorn::delegation

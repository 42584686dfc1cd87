#include "delegation/hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "delegation/answer.h"
#include "delegation/lines.h"
#include "delegation/support_test.h"

namespace halvorn::delegation {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::LineClient;
using testing::logMark;
using testing::logShows;
using testing::logSince;

const std::string kHello = "tandrel-hello w3\n";
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
const std::string kCall =
    R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"wait"}})";

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    path = testing::testData() + "/h" + std::to_string(n++) + ".sock";
    hub = std::make_unique<Hub>(path);
    hub->Grace = 60s;
  }
  void start() { ASSERT_TRUE(hub->Start()); }

  // A client the hub serves itself: the marker has come.
  LineClient local() {
    auto c = LineClient::dial(path);
    EXPECT_TRUE(c.send(kHello));
    EXPECT_EQ(c.line(), "tandrel-local");
    return c;
  }
  // A client holding a tool call: the hub logged that it holds it.
  LineClient holding() {
    size_t mark = logMark();
    auto c = local();
    EXPECT_TRUE(c.send(kCall + "\n"));
    EXPECT_TRUE(logShows(mark,
                         "delegation: a call with no Tandrel Kelm relay — holding it up to "
                         "60 s"));
    return c;
  }

  std::string path;
  std::unique_ptr<Hub> hub;
};

TEST_F(HubTest, ServesLocallyAfterItsMarker) {
  start();
  auto c = LineClient::dial(path);
  ASSERT_TRUE(c.send(kHello + kPing + "\n"));
  EXPECT_EQ(c.line(), "tandrel-local");
  EXPECT_EQ(c.line(), kPong);
}

TEST_F(HubTest, FirstLineIsTheHelloWhateverItHolds) {
  start();
  auto c = LineClient::dial(path);
  ASSERT_TRUE(c.send(R"({"id":0,"method":"ping"})"
                     "\n" +
                     kPing + "\n"));
  EXPECT_EQ(c.line(), "tandrel-local");
  EXPECT_EQ(c.line(), kPong);
}

TEST_F(HubTest, BadLinesGetNoAnswerAndHoldNothingUp) {
  start();
  auto c = local();
  std::string big =
      R"({"id":"big","method":"ping","params":{"pad":")" + std::string(3 << 20, 'x') + "\"}}";
  const std::vector<std::string> lines = {
      "not json",
      "null",
      "[1,2]",
      "{\"id\":2,",
      "",
      "   ",
      R"({"method":"tools/call","params":{"name":"delegate"}})",  // a notification: not held
      big,
  };
  for (const auto& l : lines) ASSERT_TRUE(c.send(l + "\n"));
  // One line in single bytes.
  for (char ch : kPing + "\n") ASSERT_TRUE(c.send(std::string(1, ch)));
  EXPECT_EQ(c.line(), R"({"jsonrpc":"2.0","id":"big","result":{}})") << "served whole";
  EXPECT_EQ(c.line(), kPong) << "nothing held the ping up";
}

TEST_F(HubTest, ALineOverTheCapEndsItsStreamAndNoOther) {
  start();
  auto other = local();
  auto big = local();
  const std::string head = R"({"id":"cap","method":"ping","params":{"pad":")", tail = "\"}}";
  ASSERT_TRUE(
      big.send(head + std::string(kMaxLine - head.size() - tail.size(), 'x') + tail + "\n"));
  EXPECT_EQ(big.line(), R"({"jsonrpc":"2.0","id":"cap","result":{}})") << "a line at the cap";

  size_t mark = logMark();
  (void)big.send(std::string(kMaxLine + 1, 'x'));
  EXPECT_TRUE(big.endsEmpty());
  EXPECT_TRUE(logShows(mark, "delegation: a line over 64 MiB on a local stream — ending it"));
  ASSERT_TRUE(other.send(kPing + "\n"));
  EXPECT_EQ(other.line(), kPong) << "the other stream is still served";
  auto later = local();
  ASSERT_TRUE(later.send(kPing + "\n"));
  EXPECT_EQ(later.line(), kPong) << "and so is a new one";
}

TEST_F(HubTest, HeldCallIsAnsweredAfterTheGrace) {
  hub->Grace = 300ms;
  start();
  size_t mark = logMark();
  auto c = local();
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.send(kCall + "\n" + kPing + "\n"));
  auto reply = c.line();
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_EQ(reply, R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":")" +
                       std::string(kNoRelayText) + R"("}],"isError":true}})");
  EXPECT_EQ(c.line(), kPong) << "lines behind the held call come after it";
  EXPECT_EQ(logSince(mark),
            (std::vector<std::string>{
                "delegation: a call with no Tandrel Kelm relay — holding it up to 0 s",
                "delegation: no relay after 0 s — refused"}));
}

TEST_F(HubTest, ParkDuringAHeldCallEndsTheStreamUnanswered) {
  start();
  auto c = holding();
  size_t mark = logMark();
  hub->Park([](std::shared_ptr<base::Stream>) { return false; });
  EXPECT_TRUE(c.endsEmpty()) << "closed long before the 60 s grace, with no answer";
  EXPECT_TRUE(logShows(mark, "delegation: relay back — the call goes to it"));
  EXPECT_EQ(logSince(mark)[0], "delegation: a Tandrel Kelm relay is parked");
  EXPECT_TRUE(hub->HadRelay());
}

TEST_F(HubTest, ClientLeavingEndsTheWait) {
  start();
  auto c = holding();
  size_t mark = logMark();
  c.closeWrite();
  EXPECT_TRUE(c.endsEmpty());
  EXPECT_TRUE(logShows(mark, "delegation: relay back — the call goes to it"));
}

TEST_F(HubTest, NewestOfferFirstAndARefusalFallsThrough) {
  start();
  std::vector<std::string> calls;
  std::mutex mu;
  std::shared_ptr<base::Stream> taken;
  hub->Park([&](std::shared_ptr<base::Stream> s) {
    std::lock_guard lock(mu);
    calls.push_back(s ? "first" : "first dropped");
    taken = s;
    return true;
  });
  hub->Park([&](std::shared_ptr<base::Stream> s) {
    std::lock_guard lock(mu);
    calls.push_back(s ? "second" : "second dropped");
    return false;
  });
  auto c = LineClient::dial(path);
  ASSERT_TRUE(c.send(kHello + kPing + "\n"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return taken != nullptr;
  }));
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));
  std::string got(kHello.size() + kPing.size() + 1, '\0');
  size_t n = 0;
  while (n < got.size()) {
    auto r = taken->Read(std::span<char>(got.data() + n, got.size() - n));
    ASSERT_TRUE(r && *r > 0);
    n += *r;
  }
  EXPECT_EQ(got, kHello + kPing + "\n") << "the relay gets every byte, the hello included";
  ASSERT_TRUE(base::writeAll(*taken, "from the relay\n").err);
  EXPECT_EQ(c.line(), "from the relay") << "no marker on a relayed stream";
  (void)taken->Close();
}

TEST_F(HubTest, EachParkKicksOneLocalStreamPreferringAHeldCall) {
  start();
  auto plain = local();
  auto held = holding();
  size_t mark = logMark();
  hub->Park([](std::shared_ptr<base::Stream>) { return false; });
  EXPECT_TRUE(held.endsEmpty()) << "the stream holding a call goes first";
  ASSERT_TRUE(plain.send(kPing + "\n"));
  EXPECT_EQ(plain.line(), kPong) << "the other one is still served";

  hub->Park([](std::shared_ptr<base::Stream>) { return false; });
  EXPECT_TRUE(plain.endsEmpty()) << "the next park kicks the next one";
  auto lines = logSince(mark);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "delegation: a Tandrel Kelm relay is parked"),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "delegation: a Tandrel Kelm relay is back"), 0)
      << "the first offer was still parked";
}

TEST_F(HubTest, DeadOffersAreDroppedInOrderOutsideTheLock) {
  start();
  // Offers take every stream that comes, so the local streams are there first; each park
  // kicks one of them.
  std::vector<LineClient> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(local());
  std::atomic<bool> alive{true};
  std::vector<std::string> dropped;
  for (std::string name : {"a", "b"}) {
    hub->Park(
        [&, name](std::shared_ptr<base::Stream> s) {
          EXPECT_FALSE(s);
          EXPECT_TRUE(hub->HadRelay()) << "called without the hub's lock";
          dropped.push_back(name);
          return false;
        },
        [&] { return alive.load(); });
  }
  EXPECT_TRUE(clients[0].endsEmpty());
  EXPECT_TRUE(clients[1].endsEmpty());
  size_t mark = logMark();
  alive = false;
  std::atomic<bool> took{false};
  std::shared_ptr<base::Stream> adopted;
  hub->Park([&](std::shared_ptr<base::Stream> s) {
    adopted = s;
    return took = s != nullptr;
  });
  EXPECT_EQ(dropped, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"delegation: a Tandrel Kelm relay is back"}));
  EXPECT_TRUE(clients[2].endsEmpty()) << "the last local stream is moved towards the new offer";
  auto again = LineClient::dial(path);
  ASSERT_TRUE(again.send(kHello));
  EXPECT_TRUE(eventually([&] { return took.load(); }));
}

TEST_F(HubTest, ParkWithoutLocalStreamsLogsNothingMore) {
  start();
  hub->Park([](std::shared_ptr<base::Stream>) { return false; });
  size_t mark = logMark();
  hub->Park([](std::shared_ptr<base::Stream>) { return false; }, [] { return false; });
  hub->Park([](std::shared_ptr<base::Stream>) { return false; });
  EXPECT_TRUE(logSince(mark).empty()) << "nothing was kicked";
}

TEST_F(HubTest, StartReplacesAStaleFileAndCloseRemovesIt) {
  std::ofstream(path) << "stale";
  start();
  EXPECT_FALSE(hub->Start()) << "already listening";
  EXPECT_TRUE(std::filesystem::is_socket(path));
  local();
  EXPECT_TRUE(hub->Close());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(hub->Close()) << "a second close";
  EXPECT_FALSE(base::DialUnix(path, base::Clock::now() + 1s));
}

TEST_F(HubTest, CloseLeavesLocalStreamsServed) {
  start();
  auto c = local();
  ASSERT_TRUE(hub->Close());
  ASSERT_TRUE(c.send(kPing + "\n"));
  EXPECT_EQ(c.line(), kPong);
  hub.reset();
  EXPECT_TRUE(c.endsEmpty()) << "the hub's end ends them";
}

}  // namespace
}  // namespace halvorn::delegation

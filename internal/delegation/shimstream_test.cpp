#include "delegation/shimstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fakestream_test.h"

namespace halvorn::delegation {
namespace {

using namespace std::chrono_literals;
using base::testing::FakeStream;

const std::string kWait =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})"
    "\n";
const std::string kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                          "\n";
const std::string kList = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
                          "\n";
const std::string kNote = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          "\n";

std::vector<std::string> idsOf(const std::vector<ShimCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.id);
  return out;
}

class ShimStreamTest : public ::testing::Test {
 protected:
  // A new current connection, as the connection loop opens it.
  std::shared_ptr<FakeStream> connect() {
    auto c = std::make_shared<FakeStream>();
    gen = st.open(c);
    return c;
  }
  // The write of a line containing `needle` fails; `before` runs first.
  void failWrites(std::string needle, std::function<void()> before = nullptr) {
    st.writeLine = [needle, before](base::Stream& conn, std::string_view line) {
      if (line.find(needle) == std::string_view::npos) {
        return base::writeAll(conn, line).err.has_value();
      }
      if (before) before();
      return false;
    };
  }
  std::vector<std::string> pendingIds() { return idsOf(st.pending.calls()); }

  ShimStream st;
  uint64_t gen = 0;
  base::Clock::time_point t0 = base::Clock::now();
};

TEST_F(ShimStreamTest, OpenStartsAGenerationAndItsReader) {
  auto a = connect();
  EXPECT_EQ(gen, 1u);
  EXPECT_EQ(st.readerGen, 1u);
  EXPECT_EQ(st.current().first, a);
  EXPECT_EQ(a->writeCloses(), 0);
  st.inputClosed();
  EXPECT_EQ(a->writeCloses(), 1) << "the end of standard input reaches the peer";
  auto b = connect();
  EXPECT_EQ(gen, 2u);
  EXPECT_EQ(b->writeCloses(), 1) << "opened after standard input ended";
}

TEST_F(ShimStreamTest, SendWritesAndRecordsOnTheCurrentConnectionOnly) {
  auto old = connect();
  uint64_t oldGen = gen;
  auto now = connect();
  EXPECT_EQ(st.send(kWait, old, oldGen, t0), SendResult::stale);
  EXPECT_EQ(st.send(kWait, now, oldGen, t0), SendResult::stale);
  EXPECT_TRUE(st.pending.empty());
  EXPECT_EQ(old->written(), "");

  EXPECT_EQ(st.send(kWait, now, gen, t0), SendResult::written);
  EXPECT_EQ(st.send(kNote, now, gen, t0), SendResult::written);
  EXPECT_EQ(now->written(), kWait + kNote);
  ASSERT_EQ(pendingIds(), std::vector<std::string>{"1"});
  EXPECT_EQ(st.pending.calls()[0].gen, gen);
  EXPECT_EQ(st.pending.calls()[0].sentAt, t0);
}

TEST_F(ShimStreamTest, AFailedWriteAbandonsTheConnection) {
  struct Case {
    std::string line;
    bool settle;  // the reply arrives while the write is under way
    SendResult want;
  };
  const std::vector<Case> cases = {
      {kWait, false, SendResult::retry},
      {kWait, true, SendResult::settled},
      {kNote, false, SendResult::retry},
  };
  for (const auto& c : cases) {
    auto conn = connect();
    failWrites("", [&] {
      if (c.settle) st.answered(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    });
    EXPECT_EQ(st.send(c.line, conn, gen, t0), c.want) << c.line;
    EXPECT_EQ(st.sock, nullptr);
    EXPECT_EQ(conn->closes(), 1);
    EXPECT_TRUE(st.pending.empty()) << "a retried call is sent again, not kept";
  }
}

TEST_F(ShimStreamTest, ResendStopsAtTheFirstCallThatMustWait) {
  struct Case {
    std::string failing;
    bool settle;
    std::string written;
    std::vector<std::string> stillHeld;
  };
  const std::vector<Case> cases = {
      {"never", false, kWait + kPing + kList, {}},
      // Settled counts as done, but the failed write took the connection with it.
      {R"("id":2)", true, kWait, {"3"}},
      {R"("id":2)", false, kWait, {"2", "3"}},
  };
  for (const auto& c : cases) {
    ShimCalls source;
    for (const auto& l : {kWait, kPing, kList}) source.sent(l, 9, t0);
    std::vector<ShimCall> held = source.calls();
    auto conn = connect();
    failWrites(c.failing, [&] {
      if (c.settle) st.answered(R"({"jsonrpc":"2.0","id":2,"result":{}})");
    });
    st.resend(held, conn, gen, t0 + 1s);
    EXPECT_EQ(conn->written(), c.written) << c.failing;
    EXPECT_EQ(idsOf(held), c.stillHeld) << c.failing;
    for (const auto& p : st.pending.calls()) {
      EXPECT_EQ(p.gen, gen) << "resent calls belong to the new connection";
      EXPECT_EQ(p.sentAt, t0 + 1s);
    }
    st.pending.takeGen(gen);
  }
}

TEST_F(ShimStreamTest, EndedTakesTheGenerationsCalls) {
  auto a = connect();
  uint64_t genA = gen;
  ASSERT_EQ(st.send(kWait, a, genA, t0), SendResult::written);
  st.markLocal(genA);
  auto b = connect();
  ASSERT_EQ(st.send(kPing, b, gen, t0), SendResult::written);

  auto e = st.ended(a, genA);
  EXPECT_TRUE(e.wasLocal);
  EXPECT_EQ(idsOf(e.taken), std::vector<std::string>{"1"});
  EXPECT_TRUE(e.inputOpen);
  EXPECT_EQ(a->closes(), 1);
  EXPECT_EQ(st.sock, b) << "a later connection stays";
  EXPECT_EQ(st.readerGen, gen);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"2"});

  st.inputClosed();
  e = st.ended(b, gen);
  EXPECT_FALSE(e.wasLocal);
  EXPECT_EQ(idsOf(e.taken), std::vector<std::string>{"2"});
  EXPECT_FALSE(e.inputOpen);
  EXPECT_EQ(st.sock, nullptr);
  EXPECT_EQ(st.readerGen, 0u);
  EXPECT_TRUE(st.local.empty());
}

TEST_F(ShimStreamTest, WatchdogDropsTheReadConnectionOfAnOverdueCall) {
  auto conn = connect();
  ASSERT_EQ(st.send(kWait, conn, gen, t0), SendResult::written);  // 90 s
  ASSERT_EQ(st.send(kPing, conn, gen, t0), SendResult::written);  // 60 s

  auto t = st.tick(t0 + 60s);
  EXPECT_TRUE(t.lost.empty());
  EXPECT_FALSE(t.dropped);

  t = st.tick(t0 + 61s);
  EXPECT_TRUE(t.lost.empty()) << "the reader answers its own connection's calls";
  ASSERT_TRUE(t.dropped);
  EXPECT_EQ(t.dropped->label, "ping");
  EXPECT_EQ(conn->closes(), 1);
  EXPECT_EQ(st.sock, nullptr);
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(ShimStreamTest, WatchdogAnswersCallsOfConnectionsNoLongerRead) {
  auto conn = connect();
  ASSERT_EQ(st.send(kWait, conn, gen, t0), SendResult::written);
  ASSERT_EQ(st.send(kPing, conn, gen, t0), SendResult::written);
  st.readerGen = 0;  // its reader has stopped
  auto t = st.tick(t0 + 61s);
  EXPECT_EQ(idsOf(t.lost), std::vector<std::string>{"2"});
  EXPECT_FALSE(t.dropped);
  EXPECT_EQ(conn->closes(), 0);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"1"});
}

TEST_F(ShimStreamTest, WatchdogLeavesLocalGenerationsAlone) {
  auto conn = connect();
  ASSERT_EQ(st.send(kWait, conn, gen, t0), SendResult::written);
  st.markLocal(gen);
  for (auto readerGen : {gen, uint64_t{0}}) {
    st.readerGen = readerGen;
    auto t = st.tick(t0 + 1000h);
    EXPECT_TRUE(t.lost.empty());
    EXPECT_FALSE(t.dropped);
  }
  EXPECT_EQ(conn->closes(), 0);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace halvorn::delegation

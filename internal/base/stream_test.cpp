#include "base/stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/eventually_test.h"
#include "base/fakestream_test.h"

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;
using testing::FakeStream;

// Polls `done` until it holds or 10 s have passed.
template <typename F>
bool eventually(F done) {
  return Eventually(done, 10s, 2ms);
}

TEST(WriteAll, WritesEverythingOrSaysWhereItStopped) {
  struct Case {
    std::string name;
    std::vector<FakeStream::WriteStep> steps;
    size_t n;
    std::string err;  // "" for none
  };
  const std::string data = "0123456789";
  const std::vector<Case> cases = {
      {"one write", {}, 10, ""},
      {"short writes", {{3}, {3}, {1}, {3}}, 10, ""},
      {"fails midway", {{4}, {SIZE_MAX, true}}, 4, "write refused"},
      {"takes nothing", {{6}, {0}}, 6, "short write"},
  };
  for (const auto& c : cases) {
    FakeStream w;
    w.script(c.steps);
    Written got = writeAll(w, data);
    EXPECT_EQ(got.n, c.n) << c.name;
    EXPECT_EQ(w.written(), data.substr(0, c.n)) << c.name;
    EXPECT_EQ(got.err ? "" : got.err.error().Message(), c.err) << c.name;
  }
  FakeStream w;
  w.script({{0}});
  EXPECT_TRUE(writeAll(w, "").err) << "nothing to write is no write at all";
}

TEST(Watched, EmptyReadReturnsAtOnce) {
  auto* src = new FakeStream;
  auto w = Watch(std::unique_ptr<Stream>(src));
  auto n = w->Read({});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(w->IsOpen());
}

TEST(Watched, ReadsAheadOneChunkAtMost) {
  auto* src = new FakeStream;
  src->endless();
  auto w = Watch(std::unique_ptr<Stream>(src));
  ASSERT_TRUE(eventually([&] { return src->handedOut() == Watched::kChunk; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(src->handedOut(), Watched::kChunk) << "nothing more until the chunk is taken";
  std::vector<char> buf(10000);
  EXPECT_EQ(w->Read(buf).value(), 10000u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(src->handedOut(), Watched::kChunk) << "a partly read chunk is not refilled";
  std::vector<char> big(64 * 1024);
  EXPECT_EQ(w->Read(big).value(), Watched::kChunk - 10000) << "one read never spans chunks";
  EXPECT_TRUE(eventually([&] { return src->handedOut() == 2 * Watched::kChunk; }));
}

TEST(Watched, PeerClosedOnlyOnceEverythingWasRead) {
  auto* src = new FakeStream;
  auto w = Watch(std::unique_ptr<Stream>(src));
  src->feed("abc");
  src->end();
  ASSERT_TRUE(eventually([&] { return src->handedOut() == 3; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(w->PeerClosed()) << "three bytes are still unread";
  std::vector<char> buf(2);
  EXPECT_EQ(w->Read(buf).value(), 2u);
  EXPECT_FALSE(w->PeerClosed());
  EXPECT_EQ(w->Read(buf).value(), 1u);
  EXPECT_EQ(buf[0], 'c');
  EXPECT_TRUE(eventually([&] { return w->PeerClosed(); }));
  EXPECT_FALSE(w->IsOpen());
  EXPECT_EQ(w->Read(buf).value(), 0u) << "the end of the stream";
}

TEST(Watched, BytesBeforeAFailureComeFirst) {
  auto* src = new FakeStream;
  auto w = Watch(std::unique_ptr<Stream>(src));
  src->feed("xy");
  src->end(Error("connection reset"));
  std::vector<char> buf(8);
  EXPECT_EQ(w->Read(buf).value(), 2u);
  auto n = w->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message(), "connection reset");
  EXPECT_TRUE(w->PeerClosed());
}

TEST(Watched, CloseWakesAReaderAndPassesWritesOn) {
  auto* src = new FakeStream;
  auto w = Watch(std::unique_ptr<Stream>(src));
  EXPECT_EQ(w->Write("hello").value(), 5u);
  EXPECT_EQ(src->written(), "hello");
  EXPECT_TRUE(w->CloseWrite());
  EXPECT_EQ(src->writeCloses(), 1);
  std::optional<Result<size_t>> got;
  std::thread reader([&] {
    std::vector<char> buf(8);
    got = w->Read(buf);
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(w->Close());
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(w->Close()) << "a second close";
  EXPECT_EQ(src->closes(), 1);
}

TEST(Splice, CopiesBothWaysBetweenSockets) {
  auto a = ConnPair().value();
  auto b = ConnPair().value();
  auto left = StreamOf(std::move(a.second));
  auto right = StreamOf(std::move(b.first));
  std::thread splice([&] { Splice(*left, *right); });

  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  std::thread writer([&] {
    ASSERT_TRUE(a.first.Write(big));
    a.first.ShutdownWrite();
  });
  std::string got;
  std::vector<char> buf(70000);
  while (true) {
    auto n = b.second.Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  writer.join();
  EXPECT_EQ(got, big) << "A to B whole and in order, then B's write side closed";

  ASSERT_TRUE(b.second.Write("reply"));
  std::vector<char> small(16);
  EXPECT_EQ(std::string(small.data(), a.first.Read(small).value()), "reply")
      << "B to A still flows after A ended";
  b.second.ShutdownWrite();
  EXPECT_EQ(a.first.Read(small).value(), 0u);
  splice.join();
}

TEST(Splice, LeavesTheStreamsOpen) {
  FakeStream a, b;
  a.feed("ping");
  a.end();
  b.end();
  Splice(a, b);
  EXPECT_EQ(b.written(), "ping");
  EXPECT_EQ(a.writeCloses(), 1);
  EXPECT_EQ(b.writeCloses(), 1);
  EXPECT_EQ(a.closes() + b.closes(), 0) << "closing is the caller's job";
}

}  // namespace
}  // namespace halvorn::base

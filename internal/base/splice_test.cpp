// Splice from a Watched source: the reading it takes over from the read-ahead, in memory and
// between sockets (where the bytes move inside the kernel on Linux).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/splice_ends_test.h"
#include "base/stream.h"

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;
using testing::Ends;
using testing::eventually;
using testing::kRows;
using testing::pattern;

TEST(SpliceWatched, HandsOutWhatWasReadAheadThenTheRestThenShowsTheEnd) {
  for (const auto& row : kRows) {
    Ends e(row.sockets);
    const std::string first = pattern(100000, 1), second = pattern(70000, 2);
    e.send(first);
    char one;
    ASSERT_EQ(e.source->Read({&one, 1}).value(), 1u) << row.name;
    std::thread splice([&] { Splice(*e.source, *e.dest); });
    e.send(second);
    e.endSource();
    std::string got = e.arrived();
    EXPECT_TRUE(e.source->PeerClosed())
        << row.name << ": the splice read to the end before it closed the destination";
    splice.join();
    EXPECT_EQ(got.size(), first.size() - 1 + second.size()) << row.name;
    EXPECT_TRUE(got == first.substr(1) + second)
        << row.name << ": the read-ahead's chunk first, the rest after it, in order";
  }
}

TEST(SpliceWatched, ASourceFailureEndsTheSpliceAndStaysWhatTheSourceReads) {
  testing::expectSourceFailureEndsSplice(false);
}

TEST(SpliceWatched, TheReadAheadGoesOnOnceASpliceStopsAtAFailedWrite) {
  for (const auto& row : kRows) {
    Ends e(row.sockets);
    e.refuse();
    e.send("lost");
    Splice(*e.source, *e.dest);
    EXPECT_TRUE(e.source->IsOpen()) << row.name << ": the source has not ended";
    e.endSource();
    EXPECT_TRUE(eventually([&] { return e.source->PeerClosed(); }))
        << row.name << ": the source's end shows with nobody reading";
  }
}

TEST(SpliceWatched, CloseEndsASpliceWaitingOnItsSource) {
  for (const auto& row : kRows) {
    Ends e(row.sockets);
    std::atomic<bool> done{false};
    std::thread splice([&] {
      Splice(*e.source, *e.dest);
      done = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done) << row.name << ": the source has sent nothing and not ended";
    EXPECT_TRUE(e.source->Close()) << row.name;
    EXPECT_TRUE(eventually([&] { return done.load(); })) << row.name;
    splice.join();
    EXPECT_TRUE(e.source->PeerClosed()) << row.name;
  }
}

}  // namespace
}  // namespace halvorn::base

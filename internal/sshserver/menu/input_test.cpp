#include "sshserver/menu/input.h"

#include <gtest/gtest.h>

#include "sshserver/menu/fakes_test.h"

namespace halvorn::sshserver {
namespace {

using Event = InputQueue::Event;

// Every chunk up to the end of the input.
std::vector<std::string> drain(InputQueue& q) {
  std::vector<std::string> out;
  for (auto item = q.Pop(); item.event != Event::ended; item = q.Pop()) {
    if (item.event == Event::chunk) out.push_back(item.chunk);
  }
  return out;
}

TEST(MenuInput, QueuesEachReadInOrderAndEndsWithTheInput) {
  auto sp = std::make_shared<testing::FakeSession>();
  auto& s = *sp;
  s.Feed("a");
  s.Feed("\x1b[A");
  s.Feed(std::string(5000, 'x'));  // longer than one read
  s.End();
  auto q = menuInput(sp);
  EXPECT_EQ(drain(*q), (std::vector<std::string>{"a", "\x1b[A", std::string(4096, 'x'),
                                                 std::string(904, 'x')}));
  EXPECT_EQ(q->Pop().event, Event::ended);  // and stays ended
}

TEST(MenuInput, HoldsSixteenChunksAndDropsWhatComesAfterTheStop) {
  auto sp = std::make_shared<testing::FakeSession>();
  auto& s = *sp;
  for (int i = 0; i < 20; ++i) s.Feed(std::to_string(i));
  auto q = menuInput(sp);
  s.WaitInputLeft(3);  // 16 queued, the 17th in hand and waiting for room
  q->Stop();
  s.End();
  auto got = drain(*q);  // what came after the stop was read and dropped
  ASSERT_EQ(got.size(), InputQueue::kCapacity);
  EXPECT_EQ(got.front(), "0");
  EXPECT_EQ(got.back(), "15");
  EXPECT_FALSE(q->Push("late"));
}

TEST(InputQueue, WakesOnceAfterTheChunksAndTimesOut) {
  InputQueue q;
  auto soon = base::Clock::now() + std::chrono::milliseconds(20);
  EXPECT_EQ(q.Pop(soon).event, Event::timeout);
  q.Wake();
  ASSERT_TRUE(q.Push("k"));
  auto first = q.Pop();
  EXPECT_EQ(first.event, Event::chunk);
  EXPECT_EQ(first.chunk, "k");
  EXPECT_EQ(q.Pop().event, Event::woken);
  EXPECT_EQ(q.Pop(base::Clock::now()).event, Event::timeout);  // a wake-up is taken once
  q.Close();
  EXPECT_EQ(q.Pop().event, Event::ended);
  EXPECT_FALSE(q.Push("after the end"));
}

}  // namespace
}  // namespace halvorn::sshserver

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "panes/model/host.h"

namespace halvorn::panes {
namespace {

// Several threads create, type into, read, attach to and kill windows at once; the sanitizer
// build reports any race among the host lock, the window locks and the queues.
TEST(Concurrency, CreateWriteCaptureAndKillFromManyThreads) {
  Host h;
  std::atomic<bool> stop{false};
  std::atomic<int> created{0};
  auto creator = [&] {
    for (int i = 0; i < 6; ++i) {
      NewWindowRequest r;
      r.Argv = {"cat"};
      r.Env = {"PATH=/usr/bin:/bin"};
      r.Cols = 40 + i;
      if (h.NewWindow(r)) ++created;
    }
  };
  auto typist = [&] {
    for (int64_t i = 0; !stop; i = (i + 1) % 8) {
      (void)h.SendKeys(i, {"hello", "Enter"}, false);
      (void)h.Paste(i, "a\nb", true, false);
    }
  };
  CaptureOptions all;
  all.StartHistory = true;
  auto reader = [&] {
    for (int64_t i = 0; !stop; i = (i + 1) % 8) {
      (void)h.Capture(i, all);
      (void)h.Screen(i);
      (void)h.List(true);
      (void)h.Get(i);
      (void)h.ListClients();
    }
  };
  auto attacher = [&] {
    char buf[4096];
    for (int64_t i = 0; !stop; i = (i + 1) % 8) {
      auto a = h.Attach(i, 60 + i, 20, false);
      if (!a) continue;
      (void)(*a)->Write("x");
      (void)(*a)->Resize(70, 25);
      (void)(*a)->Read(buf);
      (void)h.ResizeWindow(i, 0, 0);
      (void)h.UnsetOption(i, "window-size");
      (void)(*a)->Close();
    }
  };
  auto killer = [&] {
    for (int64_t i = 0; !stop; i = (i + 1) % 8) {
      if (h.KillWindow(i)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  std::vector<std::thread> workers;
  workers.emplace_back(typist);
  workers.emplace_back(reader);
  workers.emplace_back(attacher);
  std::thread k(killer);
  std::thread c1(creator), c2(creator);
  c1.join();
  c2.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  k.join();
  for (auto& t : workers) t.join();
  EXPECT_EQ(created, 12);
  ASSERT_TRUE(h.Close());
  EXPECT_EQ(h.WindowCount(), 0);
}

}  // namespace
}  // namespace halvorn::panes

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/eventually_test.h"
#include "panes/model/host.h"
#include "panes/model/queues.h"

namespace halvorn::panes {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C"};

// How long a test waits for a window's program and the host's threads: far more than they need,
// so only a fault runs it out.
constexpr auto kWait = 30s;

int64_t startSh(Host& h, const std::string& script, bool keep = false) {
  NewWindowRequest r;
  r.Argv = {"sh", "-c", script};
  r.Env = kEnv;
  r.KeepOnExit = keep;
  auto w = h.NewWindow(r);
  EXPECT_TRUE(w) << w.error().Message();
  return w ? w->Index : -1;
}

std::unique_ptr<Attachment> attach(Host& h, const AttachRequest& req) {
  auto a = h.AttachWith(req);
  EXPECT_TRUE(a) << a.error().Message();
  return a ? std::move(*a) : nullptr;
}

std::pair<int64_t, int64_t> size(Host& h, int64_t index) {
  auto w = h.Get(index);
  auto s = h.Screen(index);
  EXPECT_EQ(w->Width, s->Width) << "window and emulator agree";
  EXPECT_EQ(w->Height, s->Height);
  return {w->Width, w->Height};
}

// Everything the attachment reads until the end of its stream.
std::string drain(Attachment& a) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = a.Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

using Size = std::pair<int64_t, int64_t>;

TEST(Clients, SizeFollowsTheMostRecentlyActiveClient) {
  Host h;
  int64_t w = startSh(h, "sleep 300");
  EXPECT_EQ(size(h, w), Size(200, 50)) << "the creation size until a client sizes it";
  auto a = attach(h, {w, 120, 40, false, ""});
  EXPECT_EQ(size(h, w), Size(120, 40));
  auto b = attach(h, {w, 80, 24, false, ""});
  EXPECT_EQ(size(h, w), Size(80, 24));
  ASSERT_TRUE(a->Write("x"));
  EXPECT_EQ(size(h, w), Size(120, 40)) << "typing makes A the most recent";
  ASSERT_TRUE(b->Resize(100, 30));
  EXPECT_EQ(size(h, w), Size(100, 30));
  auto p = attach(h, {w, 0, 0, false, ""});
  EXPECT_EQ(size(h, w), Size(100, 30)) << "a client without a size is passive";
  ASSERT_TRUE(p->Write("y"));
  EXPECT_EQ(size(h, w), Size(100, 30));
  EXPECT_EQ(h.Get(w)->Clients, 3);
  auto clients = *h.ListClients();
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[2].Flags, "attached,focused,ignore-size,UTF-8");
  EXPECT_TRUE(clients[2].Passive);
  EXPECT_EQ(clients[0].Flags, "attached,focused,UTF-8");
  EXPECT_EQ(clients[0].TTY, "/dev/pty/tandrel-client-0");
  ASSERT_TRUE(b->Close());
  EXPECT_EQ(size(h, w), Size(120, 40)) << "closing B leaves A";
  EXPECT_TRUE(b->Close()) << "a second Close succeeds";
  EXPECT_EQ(h.Get(w)->Clients, 2);
}

TEST(Clients, ManualSizeAndResizeWindow) {
  Host h;
  int64_t w = startSh(h, "sleep 300");
  ASSERT_TRUE(h.SetOption(w, "window-size", "manual"));
  auto a = attach(h, {w, 70, 20, false, ""});
  EXPECT_EQ(size(h, w), Size(200, 50)) << "a manual size ignores attaches";
  ASSERT_TRUE(h.UnsetOption(w, "window-size"));
  EXPECT_EQ(size(h, w), Size(70, 20)) << "unsetting follows the clients again at once";

  struct Case {
    int64_t cols, rows;
    Size want;
  } cases[] = {
      {0, 30, {70, 30}}, {20000, 0, {10000, 30}}, {-4, 100000, {10000, 10000}}, {5, 6, {5, 6}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(h.ResizeWindow(w, c.cols, c.rows));
    EXPECT_EQ(size(h, w), c.want) << c.cols << "x" << c.rows;
  }
  EXPECT_EQ(h.ShowOption(w, "window-size")->Value, "manual");
  ASSERT_TRUE(a->Resize(90, 25));
  EXPECT_EQ(size(h, w), Size(5, 6));
}

TEST(Clients, TheProgramSeesTheNewSize) {
  Host h;
  int64_t w = startSh(h, "read x; stty size; sleep 300");
  auto a = attach(h, {w, 77, 22, false, ""});
  ASSERT_TRUE(h.SendKeys(w, {"Enter"}, false));
  EXPECT_TRUE(base::Eventually([&] { return h.Screen(w)->Text.find("22 77") != std::string::npos; },
                               kWait));
}

TEST(Clients, OutputReachesEveryClientAfterARepaint) {
  Host h;
  int64_t w = startSh(h, "echo before; read x; echo after-$x; sleep 300");
  ASSERT_TRUE(base::Eventually(
      [&] { return h.Screen(w)->Text.find("before") != std::string::npos; }, kWait));
  auto a = attach(h, {w, 80, 24, false, ""});
  auto b = attach(h, {w, 80, 24, true, ""});
  ASSERT_TRUE(a->Write("ok\r"));
  for (auto* c : {a.get(), b.get()}) {
    std::string seen;
    char buf[4096];
    while (seen.find("after-ok") == std::string::npos) {
      auto n = c->Read(buf);
      ASSERT_TRUE(n && *n > 0);
      seen.append(buf, *n);
    }
    EXPECT_NE(seen.find("before"), std::string::npos) << "the repaint shows the screen so far";
  }
}

TEST(Clients, ASlowClientGetsAResetAndARepaint) {
  Host h;
  int64_t w =
      startSh(h, "read x; head -c 9000000 /dev/zero | tr '\\0' x; echo; echo END; sleep 300");
  auto slow = attach(h, {w, 80, 24, true, ""});
  ASSERT_TRUE(h.SendKeys(w, {"Enter"}, false));
  ASSERT_TRUE(
      base::Eventually([&] { return h.Screen(w)->Text.find("END") != std::string::npos; }, kWait));
  char head[2];
  auto n = slow->Read(head);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(head, *n),
            "\x1b"
            "c")
      << "the lost output is replaced by a reset";
  ASSERT_TRUE(h.KillWindow(w));
  std::string rest = drain(*slow);
  EXPECT_LT(rest.size(), kOutputLimit + 65536) << "pending output stays bounded";
  EXPECT_NE(rest.find("END"), std::string::npos);
}

TEST(Clients, AttachingToAnExitedWindow) {
  Host h;
  int64_t w = startSh(h, "echo bye; exit 6", true);
  ASSERT_TRUE(base::Eventually([&] { return !h.Get(w)->Alive; }, kWait));
  auto a = attach(h, {w, 80, 24, false, ""});
  EXPECT_TRUE(a->Exited().Closed());
  EXPECT_EQ(a->ExitCode(), 6);
  EXPECT_NE(drain(*a).find("bye"), std::string::npos) << "the repaint, then the end";
  auto wr = a->Write("x");
  ASSERT_FALSE(wr);
  EXPECT_EQ(wr.error(), ErrExited);
  EXPECT_EQ(h.Get(w)->Clients, 0);
}

TEST(Clients, ExitEndsEveryClientStream) {
  Host h;
  int64_t w = startSh(h, "read x; exit 2");
  auto a = attach(h, {w, 80, 24, false, ""});
  EXPECT_EQ(a->ExitCode(), 0) << "0 while alive";
  ASSERT_TRUE(a->Write("\r"));
  drain(*a);
  EXPECT_TRUE(a->Exited().WaitFor(5s));
  EXPECT_EQ(a->ExitCode(), 2);
}

TEST(Clients, ListingRefreshAndDetach) {
  Host h;
  int64_t w0 = startSh(h, "sleep 300");
  int64_t w1 = startSh(h, "sleep 300");
  std::vector<std::unique_ptr<Attachment>> all;
  all.push_back(attach(h, {w1, 80, 24, false, "s"}));
  for (int i = 0; i < 10; ++i) all.push_back(attach(h, {w0, 80, 24, false, i < 2 ? "s" : ""}));
  auto list = *h.ListClients();
  ASSERT_EQ(list.size(), 11u);
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(c.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"client-1", "client-10", "client-2", "client-3",
                                           "client-4", "client-5", "client-6", "client-7",
                                           "client-8", "client-9", "client-0"}))
      << "by window, then by id as text";
  EXPECT_EQ(list[0].Session, "s");

  ASSERT_TRUE(h.RefreshClient("/dev/pty/tandrel-client-4", true, 0, 0));
  auto c4 = *h.ListClients();
  auto it = std::find_if(c4.begin(), c4.end(), [](auto& c) { return c.ID == "client-4"; });
  EXPECT_TRUE(it->Passive);
  EXPECT_EQ(it->Cols, 80) << "columns of 0 change only the passive flag";
  ASSERT_TRUE(h.RefreshClient("client-4", std::nullopt, 60, 20));
  EXPECT_EQ(size(h, w0), Size(80, 24)) << "passive client-4's new size is not applied";
  auto missing = h.RefreshClient("client-99", false, 0, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "can't find client: client-99");
  EXPECT_TRUE(missing.error().Is(ErrNoClient));

  EXPECT_EQ(*h.DetachSession(""), 0);
  EXPECT_EQ(*h.DetachSession("s"), 3);
  EXPECT_EQ(h.ListClients()->size(), 8u);
  EXPECT_FALSE(drain(*all[0]).empty()) << "a detached client reads what was pending";
  auto wr = all[1]->Write("x");
  ASSERT_FALSE(wr);
  EXPECT_EQ(wr.error(), ErrExited);
  EXPECT_TRUE(all[1]->Close());
  EXPECT_EQ(h.ListClients()->size(), 8u);
}

}  // namespace
}  // namespace halvorn::panes

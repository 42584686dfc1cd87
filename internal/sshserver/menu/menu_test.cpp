#include "sshserver/menu/menu.h"

#include <gtest/gtest.h>

#include <future>

#include "panes/fake_test.h"
#include "sshserver/menu/fakes_test.h"
#include "sshserver/menu/screen.h"

namespace halvorn::sshserver {
namespace {

using panes::testing::FakePanes;
using panes::testing::FakeProgram;
using testing::FakeSession;
using testing::window;

const std::string R(kResetSequence);

// A host with live windows of these indices, each with a program that runs until detached.
std::shared_ptr<FakePanes> hostWith(std::vector<int64_t> indices) {
  auto host = std::make_shared<FakePanes>();
  for (int64_t i : indices) {
    host->windows.push_back(window(i, "w" + std::to_string(i)));
    host->programs[i] = std::make_shared<FakeProgram>();
  }
  return host;
}

std::vector<int64_t> attached(FakePanes& host) {
  std::lock_guard lock(host.mu);
  std::vector<int64_t> out;
  for (const auto& a : host.attaches) out.push_back(a.index);
  return out;
}

TEST(RunMenu, KeysChooseTheWindowToAttach) {
  struct Case {
    std::string chunk;
    std::vector<int64_t> want;  // windows attached, in order
  } cases[] = {
      {"j\r", {3}},     {"\rj", {1}}, {"3\r", {3}},
      {"5\r", {5}},     {"7\r", {1}},  // no window 7: the selection stays
      {"jjjjk\r", {3}}, {"jq\r", {}},  // nothing after "q" counts
  };
  for (const auto& c : cases) {
    auto host = hostWith({1, 3, 5});
    auto sp = std::make_shared<FakeSession>();
    auto& s = *sp;
    s.Feed(c.chunk);
    s.End();
    EXPECT_EQ(runMenu(sp, host->Connector(), "devbox"), 0) << c.chunk;
    EXPECT_EQ(attached(*host), c.want) << c.chunk;
    EXPECT_EQ(host->closes, 1) << c.chunk;
    std::string out = s.Output();
    EXPECT_TRUE(out.starts_with(R + "\x1b[1mTandrel Halvorn\x1b[0m — devbox\r\n")) << c.chunk;
    EXPECT_TRUE(out.ends_with(R)) << c.chunk;  // after an attach and on quitting
  }
}

TEST(RunMenu, QuitKeysEndAtOnceWithTheReset) {
  for (std::string chunk : {"q", "\x03", "\x04", "jq\rxyz"}) {
    auto host = hostWith({1, 2});
    auto sp = std::make_shared<FakeSession>();
    auto& s = *sp;
    s.Feed(chunk);  // the input does not end: the key alone ends the menu
    EXPECT_EQ(runMenu(sp, host->Connector(), ""), 0);
    std::string out = s.Output();
    EXPECT_EQ(out, renderMenu("", host->windows, 0, "") + R);
    EXPECT_TRUE(attached(*host).empty());
    s.End();  // as the server ends the channel after the exit status
  }
}

TEST(RunMenu, EndsWithAStatusOnEveryOtherWayOut) {
  auto unreachable = []() -> base::Result<std::unique_ptr<panes::Client>> {
    return base::Failf("dial unix panes.sock: \x1b[31mno such file");
  };
  auto failing = hostWith({1});
  failing->failures.emplace("list", base::Error("connection reset"));
  auto empty = hostWith({});

  struct Case {
    const char* name;
    PanesConnector panes;
    bool reads;  // whether the menu got as far as reading the input
    int want;
    std::string wantOutput;
  } cases[] = {
      {"no connector", nullptr, false, 1, "Tandrel Halvorn: no agent windows here.\r\n"},
      {"pane host unreachable", unreachable, false, 1,
       "Tandrel Halvorn: the pane host isn't running (dial unix panes.sock: [31mno such "
       "file).\r\n"},
      {"listing fails", failing->Connector(), true, 1, R + "Tandrel Halvorn: connection reset\r\n"},
      {"end of input", empty->Connector(), true, 0, renderMenu("h", {}, 0, "")},
  };
  for (const auto& c : cases) {
    auto sp = std::make_shared<FakeSession>();
    auto& s = *sp;
    if (!c.reads) s.NoReader();
    s.End();
    EXPECT_EQ(runMenu(sp, c.panes, "h"), c.want) << c.name;
    EXPECT_EQ(s.Output(), c.wantOutput) << c.name;
  }
}

TEST(RunMenu, NoticesComeBackUnderTheMenu) {
  auto exits = std::make_shared<FakeProgram>();
  exits->output = {"last words"};
  exits->exitCode = 2;
  struct Case {
    const char* name;
    std::shared_ptr<FakeProgram> program;  // of window 4; none: it cannot be attached
    std::vector<std::string> chunks;
    std::string notice;
    std::string wantTyped;
    std::string wantBefore;  // output of the window's program, before the notice
  } cases[] = {
      {"detach", std::make_shared<FakeProgram>(), {"4\r", "ab\x02", "d"}, "Detached.", "ab", ""},
      {"exit code", exits, {"4\r"}, "Window 4 exited (2).", "", "last words"},
      {"attach fails", nullptr, {"4\r"}, "Couldn't attach: can't find window: 4", "", ""},
  };
  for (const auto& c : cases) {
    auto host = hostWith({1});
    host->windows.push_back(window(4, "four"));
    if (c.program) host->programs[4] = c.program;
    auto sp = std::make_shared<FakeSession>();
    auto& s = *sp;
    for (const auto& chunk : c.chunks) s.Feed(chunk);
    auto status =
        std::async(std::launch::async, [&] { return runMenu(sp, host->Connector(), ""); });
    std::string screen = "\r\n  " + c.notice + "\r\n";
    EXPECT_TRUE(s.WaitFor(screen)) << c.name << ": " << s.Output();
    s.End();
    EXPECT_EQ(status.get(), 0) << c.name;
    std::string out = s.Output();
    // The menu comes back after the reset, window 4 still selected, the notice under it.
    EXPECT_NE(out.find(R + renderMenu("", host->windows, 1, c.notice)), std::string::npos)
        << c.name;
    if (!c.wantBefore.empty()) {
      EXPECT_LT(out.find(c.wantBefore), out.find(screen)) << c.name;
    }
    if (c.program) {
      EXPECT_EQ(c.program->input, c.wantTyped) << c.name;
    }
  }
}

TEST(RunMenu, TheNoticeGoesAtTheNextRedraw) {
  auto host = hostWith({1});
  auto sp = std::make_shared<FakeSession>();
  auto& s = *sp;
  s.Feed("\r");
  s.Feed(
      "\x02"
      "d");
  auto status = std::async(std::launch::async, [&] {
    return runMenu(sp, host->Connector(), "", MenuOptions{std::chrono::milliseconds(20)});
  });
  std::string withNotice = renderMenu("", host->windows, 0, "Detached.");
  std::string without = renderMenu("", host->windows, 0, "");
  EXPECT_TRUE(s.WaitFor(withNotice + without));
  s.End();
  EXPECT_EQ(status.get(), 0);
}

TEST(RunMenu, TheAttachmentFollowsTheSessionSize) {
  auto host = hostWith({1});
  auto sp = std::make_shared<FakeSession>(testing::Dims{120, 40});
  auto& s = *sp;
  s.SizeAtStore({90, 20});  // a window change between reading the size and storing
  s.Feed("\r");
  s.Feed(
      "\x02"
      "d");
  s.Feed("q");
  EXPECT_EQ(runMenu(sp, host->Connector(), ""), 0);
  EXPECT_EQ(host->attaches, (std::vector<panes::testing::AttachCall>{{1, 120, 40, false}}));
  EXPECT_EQ(host->programs[1]->resizes, (std::vector<testing::Dims>{{90, 20}}));
  EXPECT_EQ(s.Stores(), (std::vector<bool>{true, false}));
  EXPECT_EQ(s.Stored(), nullptr);
}

}  // namespace
}  // namespace halvorn::sshserver

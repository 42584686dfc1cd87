#include "sshserver/menu/attach.h"

#include <gtest/gtest.h>

#include "panes/fake_test.h"
#include "sshserver/menu/fakes_test.h"

namespace halvorn::sshserver {
namespace {

using panes::testing::FakePanes;
using panes::testing::FakeProgram;
using testing::Dims;
using testing::FakeSession;

struct Program {
  std::vector<std::string> output;
  std::optional<int64_t> exitCode;
  bool endOutput = false;
  bool failWrites = false;
};

TEST(Attach, EndsWithTheMatchingNotice) {
  struct Case {
    const char* name;
    Program prog;
    std::vector<std::string> chunks;  // typed; the input ends after them when `endInput`
    bool endInput;
    std::string wantNotice;
    bool wantOver;
    std::string wantTyped;   // what reached the window's program
    std::string wantOutput;  // what reached the peer
  } cases[] = {
      {"detach across chunks", {}, {"ab\x02", "d", "never"}, false, "Detached.", false, "ab", ""},
      {"detach mid-chunk writes what came before",
       {},
       {"ls\r\x02\x02"
        "x\x02"
        "dzz"},
       false,
       "Detached.",
       false,
       "ls\r\x02x",
       ""},
      {"exit after the last output",
       {{"one ", "last"}, 2},
       {},
       false,
       "Window 4 exited (2).",
       false,
       "",
       "one last"},
      {"output ends without an exit",
       {{"bye"}, {}, true},
       {},
       false,
       "Window 4 exited.",
       false,
       "",
       "bye"},
      {"input ends", {}, {"typed"}, true, "", true, "typed", ""},
      {"a write that fails", {{}, {}, false, true}, {"k"}, false, "Window closed.", false, "", ""},
      {"a failing write before d still detaches",
       {{}, {}, false, true},
       {"k\x02"
        "d"},
       false,
       "Detached.",
       false,
       "",
       ""},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakePanes>();
    auto w = std::make_shared<FakeProgram>();
    w->output.assign(c.prog.output.begin(), c.prog.output.end());
    w->exitCode = c.prog.exitCode;
    w->endOutput = c.prog.endOutput;
    w->failWrites = c.prog.failWrites;
    host->programs[4] = w;
    FakePanes& client = *host;
    FakeSession s;
    s.NoReader();
    InputQueue in;
    for (const auto& chunk : c.chunks) ASSERT_TRUE(in.Push(chunk));
    if (c.endInput) in.Close();

    AttachResult r = attach(s, client, 4, in);
    EXPECT_EQ(r.notice, c.wantNotice) << c.name;
    EXPECT_EQ(r.over, c.wantOver) << c.name;
    EXPECT_EQ(w->input, c.wantTyped) << c.name;
    EXPECT_EQ(s.Output(), c.wantOutput) << c.name;
    EXPECT_TRUE(w->closed) << c.name;
    EXPECT_EQ(s.Stores(), (std::vector<bool>{true, false})) << c.name;
    EXPECT_EQ(host->attaches, (std::vector<panes::testing::AttachCall>{{4, 80, 24, false}}))
        << c.name;
  }
}

TEST(Attach, AppliesASizeChangeThatCameWhileAttaching) {
  struct Case {
    std::optional<Dims> atStore;
    std::vector<Dims> wantResizes;
  } cases[] = {
      {std::nullopt, {}},
      {Dims{132, 40}, {{132, 40}}},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakePanes>();
    auto w = std::make_shared<FakeProgram>();
    host->programs[1] = w;
    FakePanes& client = *host;
    FakeSession s({100, 30});
    s.NoReader();
    if (c.atStore) s.SizeAtStore(*c.atStore);
    InputQueue in;
    in.Push(
        "\x02"
        "d");
    EXPECT_EQ(attach(s, client, 1, in).notice, "Detached.");
    EXPECT_EQ(host->attaches, (std::vector<panes::testing::AttachCall>{{1, 100, 30, false}}));
    EXPECT_EQ(w->resizes, c.wantResizes);
  }
}

TEST(Attach, AFailedAttachIsANoticeAndStoresNothing) {
  auto host = std::make_shared<FakePanes>();
  FakePanes& client = *host;
  FakeSession s;
  s.NoReader();
  InputQueue in;
  AttachResult r = attach(s, client, 9, in);
  EXPECT_EQ(r.notice, "Couldn't attach: can't find window: 9");
  EXPECT_FALSE(r.over);
  EXPECT_TRUE(s.Stores().empty());
}

}  // namespace
}  // namespace halvorn::sshserver

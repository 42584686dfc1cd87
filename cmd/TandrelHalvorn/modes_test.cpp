#include "modes.h"

#include <gtest/gtest.h>

namespace halvorn::tray {
namespace {

TEST(ChooseMode, FirstMatchWins) {
  struct Case {
    std::vector<std::string> args;
    ModeKind kind;
    std::string first, second;
  } cases[] = {
      {{}, ModeKind::Tray, "", ""},
      {{"tandrel-agent-host://enroll?code=1"},
       ModeKind::Link,
       "tandrel-agent-host://enroll?code=1",
       ""},
      {{"TANDREL-Agent-Host:X"}, ModeKind::Link, "TANDREL-Agent-Host:X", ""},
      {{"--shot", "tandrel-agent-host:x", "f"}, ModeKind::Shot, "tandrel-agent-host:x", "f"},
      {{"tandrel-agent-host"}, ModeKind::Tray, "", ""},
      {{"x", "tandrel-agent-host:y"}, ModeKind::Tray, "", ""},
      {{"--preview", "flyout", "out.html"}, ModeKind::Preview, "flyout", "out.html"},
      {{"--preview", "flyout"}, ModeKind::Tray, "", ""},
      {{"--shot", "flyout", "x.png", "ignored"}, ModeKind::Shot, "flyout", "x.png"},
      {{"--shot", "Flyout", "x.png"}, ModeKind::Shot, "Flyout", "x.png"},
      {{"--shot", "flyout"}, ModeKind::Tray, "", ""},
      {{"--SHOT", "flyout", "x.png"}, ModeKind::Tray, "", ""},
  };
  for (const auto& c : cases) {
    Mode m = ChooseMode(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(m.Kind, c.kind) << shown;
    EXPECT_EQ(m.First, c.first) << shown;
    EXPECT_EQ(m.Second, c.second) << shown;
  }
}

}  // namespace
}  // namespace halvorn::tray

#include "winutil/shell/desktop_entry.h"

#include <gtest/gtest.h>

namespace halvorn::winutil {
namespace {

TEST(DesktopExecArg, QuotesThenEscapesAsAStringValue) {
  struct Case {
    std::string arg, want;
  } cases[] = {
      {"/usr/bin/TandrelHalvorn", R"("/usr/bin/TandrelHalvorn")"},
      {"/home/a b/TandrelHalvorn", R"("/home/a b/TandrelHalvorn")"},
      {"/x/100%/t", R"("/x/100%%/t")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},
      {"/x/\"q\"", R"("/x/\\"q\\"")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/new\nline", R"("/x/new\nline")"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExecArg(c.arg), c.want) << c.arg;
}

TEST(ReadDesktopEntry, ReadsTheMainGroupOnly) {
  auto keys = ReadDesktopEntry(
      "# comment\n"
      "[Desktop Entry]\n"
      "Type = Application\n"
      "Name=Tandrel\\sHalvorn\n"
      "Exec=\"/a b/x\" %u\n"
      "Exec=second\n"
      "no equals sign\n"
      "=no key\n"
      "Path=C:\\\\x\\q\n"
      "[Desktop Action quit]\n"
      "Hidden=true\n");
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Tandrel Halvorn");
  EXPECT_EQ(keys["Exec"], "\"/a b/x\" %u");
  EXPECT_EQ(keys["Path"], "C:\\x\\q");
  EXPECT_FALSE(keys.contains("Hidden"));
  EXPECT_TRUE(ReadDesktopEntry("Exec=x\n").empty());  // outside any group
}

TEST(DesktopEntryFile, RoundTripsThroughTheReader) {
  std::string exe = "/home/u/100% \"odd\"/TandrelHalvorn";
  auto keys = ReadDesktopEntry(DesktopEntryFile("Tandrel Halvorn", exe, "%u", "NoDisplay=true\n"));
  EXPECT_EQ(keys["Name"], "Tandrel Halvorn");
  EXPECT_EQ(keys["Exec"], "\"/home/u/100%% \\\"odd\\\"/TandrelHalvorn\" %u");
  EXPECT_EQ(keys["NoDisplay"], "true");
  EXPECT_EQ(keys["Type"], "Application");
}

}  // namespace
}  // namespace halvorn::winutil

#include <gtest/gtest.h>

#include <set>
#include <span>

#include "hostexec/rules.h"

namespace halvorn::hostexec {
namespace {

// A search over a made-up file system: `files` are the names that exist.
struct DiscoveryCase {
  const char* what;
  std::set<std::string> files;
  DiscoveryFacts facts;
  std::optional<Shell> want;
};

void expectDiscovered(std::span<DiscoveryCase> cases, bool windows) {
  for (auto& c : cases) {
    c.facts.windows = windows;
    c.facts.isFile = [&](const std::string& p) { return c.files.contains(p); };
    c.facts.isCandidate = c.facts.isFile;
    EXPECT_EQ(discoverShell(c.facts), c.want) << c.what;
  }
}

TEST(DiscoveryTest, WindowsOrderAndRules) {
  DiscoveryCase cases[] = {
      {"setting in usr\\bin climbs to the Git root",
       {"C:\\Git\\usr\\bin\\bash.exe", "C:\\Git\\bin\\bash.exe"},
       {.configured = {"C:\\Git\\usr\\bin\\bash.exe", ""}},
       Shell{"C:\\Git\\usr\\bin\\bash.exe", "C:\\Git\\usr\\bin\\bash.exe", "C:\\Git"}},
      {"setting in BIN (any case) climbs one level",
       {"C:\\Git\\usr\\bin\\bash.exe", "C:\\Git\\BIN\\bash.exe", "C:\\Git\\bin\\bash.exe"},
       {.configured = {"C:\\Git\\BIN\\bash.exe"}},
       Shell{"C:\\Git\\usr\\bin\\bash.exe", "C:\\Git\\BIN\\bash.exe", "C:\\Git"}},
      {"a bash outside any Git layout has no root",
       {"D:\\tools\\bash.exe"},
       {.configured = {"D:\\tools\\bash.exe"}},
       Shell{"D:\\tools\\bash.exe", "D:\\tools\\bash.exe", ""}},
      {"a missing or folder setting is passed over for the variable",
       {"E:\\b\\bash.exe"},
       {.configured = {"C:\\missing\\bash.exe", "E:\\b\\bash.exe"}},
       Shell{"E:\\b\\bash.exe", "E:\\b\\bash.exe", ""}},
      {"registry roots in order; empty values skipped",
       {"C:\\Second\\bin\\bash.exe"},
       {.registryRoots = {"", "C:\\First", "C:\\Second"}},
       Shell{"C:\\Second\\bin\\bash.exe", "C:\\Second\\bin\\bash.exe", "C:\\Second"}},
      {"a root with only usr\\bin",
       {"C:\\G\\usr\\bin\\bash.exe"},
       {.registryRoots = {"C:\\G"}},
       Shell{"C:\\G\\usr\\bin\\bash.exe", "C:\\G\\usr\\bin\\bash.exe", "C:\\G"}},
      {"git in cmd: the root is one level up",
       {"C:\\PF\\Git\\cmd\\git.exe", "C:\\PF\\Git\\usr\\bin\\bash.exe",
        "C:\\PF\\Git\\bin\\bash.exe"},
       {.path = "C:\\none;C:\\PF\\Git\\cmd"},
       Shell{"C:\\PF\\Git\\usr\\bin\\bash.exe", "C:\\PF\\Git\\bin\\bash.exe", "C:\\PF\\Git"}},
      {"git in mingw64\\bin: two levels up",
       {"C:\\G\\mingw64\\bin\\git.exe", "C:\\G\\bin\\bash.exe"},
       {.path = "C:\\G\\mingw64\\bin"},
       Shell{"C:\\G\\bin\\bash.exe", "C:\\G\\bin\\bash.exe", "C:\\G"}},
      {"fixed roots last",
       {"C:\\Users\\u\\scoop\\apps\\git\\current\\bin\\bash.exe"},
       {.fixedRoots = {"C:\\PF\\Git", "C:\\Users\\u\\scoop\\apps\\git\\current"}},
       Shell{"C:\\Users\\u\\scoop\\apps\\git\\current\\bin\\bash.exe",
             "C:\\Users\\u\\scoop\\apps\\git\\current\\bin\\bash.exe",
             "C:\\Users\\u\\scoop\\apps\\git\\current"}},
      {"the system's bash is not a Windows rule",
       {"/bin/bash"},
       {.fixedBashes = {"/bin/bash"}},
       std::nullopt},
      {"nothing", {}, {}, std::nullopt},
  };
  expectDiscovered(cases, true);
}

TEST(DiscoveryTest, LinuxOrderWithoutRoots) {
  DiscoveryCase cases[] = {
      {"the setting first",
       {"/opt/b/bash", "/usr/bin/bash"},
       {.configured = {"/opt/b/bash", ""}, .path = "/usr/bin"},
       Shell{"/opt/b/bash", "/opt/b/bash", ""}},
      {"a bash in usr/bin keeps an empty root",
       {"/usr/bin/bash"},
       {.configured = {"", "/usr/bin/bash"}},
       Shell{"/usr/bin/bash", "/usr/bin/bash", ""}},
      {"PATH next, absolute entries only",
       {"rel/bash", "/usr/local/bin/bash"},
       {.path = "rel:/usr/local/bin"},
       Shell{"/usr/local/bin/bash", "/usr/local/bin/bash", ""}},
      {"then /bin/bash",
       {"/bin/bash"},
       {.fixedBashes = {"/bin/bash"}, .path = "/none"},
       Shell{"/bin/bash", "/bin/bash", ""}},
      {"nothing", {}, {.fixedBashes = {"/bin/bash"}}, std::nullopt},
  };
  expectDiscovered(cases, false);
}

TEST(DiscoveryTest, AbsenceIsCachedAfterOneSearch) {
  ShellCache cache;
  int searches = 0;
  auto none = [&]() -> std::optional<Shell> {
    ++searches;
    return std::nullopt;
  };
  EXPECT_EQ(cache.get(none), std::nullopt);
  EXPECT_EQ(cache.get(none), std::nullopt);
  EXPECT_EQ(searches, 1);
}

}  // namespace
}  // namespace halvorn::hostexec

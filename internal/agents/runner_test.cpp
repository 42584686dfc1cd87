#include "agents/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agents/standins_test.h"
#include "base/eventually_test.h"
#include "paths/paths.h"
#include "updater/testserver_test.h"

namespace halvorn::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Lines = std::vector<std::string>;

class RunnerTest : public StandInTest {
 protected:
  bool runBash(const std::string& script, Lines& lines, std::chrono::nanoseconds limit = 30s) {
    return runInstaller(InstallerRun{{"/bin/bash", "-c", script}, installerEnv(), home_.string()},
                        limit, [&](std::string l) { lines.push_back(std::move(l)); });
  }
  bool runRow(const Installer& in, Lines& lines) {
    return runRowInstaller(in, updater::TestServer::Get().CAFile(), installerEnv(), home_.string(),
                           30s, [&](std::string l) { lines.push_back(std::move(l)); });
  }
  static std::string logText() {
    std::ifstream in(paths::LogFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(RunnerTest, OnePipeForBothStreamsInTheHomeWithQuietSettings) {
  Lines lines;
  EXPECT_TRUE(runBash(
      "echo out; echo err >&2; pwd; echo \"$NO_COLOR $CI $TERM $CODEX_NON_INTERACTIVE\"", lines));
  EXPECT_EQ(lines, (Lines{"out", "err", home_.string(), "1 1 dumb 1"}));
  lines.clear();
  EXPECT_FALSE(runBash("echo before; exit 3", lines));
  EXPECT_EQ(lines, Lines{"before"});
}

TEST_F(RunnerTest, StartFailureIsReportedAsAProgressLine) {
  Lines lines;
  EXPECT_FALSE(runInstaller(InstallerRun{{"/nonexistent/bash"}, installerEnv(), home_.string()},
                            30s, [&](std::string l) { lines.push_back(std::move(l)); }));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Couldn't start the installer: ")) << lines[0];
  EXPECT_NE(lines[0].find("/nonexistent/bash"), std::string::npos) << lines[0];
}

TEST_F(RunnerTest, AnOverlongLineEndsSplittingWhileTheRestIsDrained) {
  Lines lines;
  // 3 MiB without a line end, more than a pipe holds: the installer must still finish.
  EXPECT_TRUE(
      runBash("echo first; head -c 3145728 /dev/zero | tr '\\0' a; echo; echo after", lines));
  EXPECT_EQ(lines, Lines{"first"});
}

TEST_F(RunnerTest, ChildrenLeftBehindAreEndedWithTheInstaller) {
  Lines lines;
  EXPECT_TRUE(runBash(
      "setsid bash -c 'exec -a \"halvorn-standin-$HALVORN_STANDIN_TAG\" sleep 600' & echo done",
      lines));
  EXPECT_EQ(lines, Lines{"done"});
  EXPECT_TRUE(base::Eventually([&] { return Leftovers().empty(); }, 5s));
}

TEST_F(RunnerTest, ScriptsAreFetchedOverHTTPSLoggedAndRunByBash) {
  auto& server = updater::TestServer::Get();
  const std::string script = "echo \"installing $0\"\nmkdir -p \"$HOME/.grok/bin\"\n";
  server.Put("grok-install.sh", script);
  std::string url = server.URL("/files/grok-install.sh");
  Lines lines;
  ASSERT_TRUE(runRow(Installer{"grok", "shown", url}, lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("installing /")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/install.sh")) << lines[0];
  EXPECT_FALSE(fs::exists(lines[0].substr(11)));  // its private folder is gone
  EXPECT_TRUE(fs::is_directory(home_ / ".grok/bin"));
  EXPECT_NE(
      logText().find("agents: grok install script " + url + " (" + std::to_string(script.size()) +
                     " bytes, sha256 " + updater::Sha256Sum(script) + ")"),
      std::string::npos);
}

TEST_F(RunnerTest, ScriptsThatCannotBeFetchedAreNeverRun) {
  auto& server = updater::TestServer::Get();
  server.Put("huge.sh", std::string(kScriptLimit + 1, '#'));
  std::string plain = server.URL("/files/x.sh");
  plain.replace(0, 5, "http");
  struct Case {
    std::string url, reason;
  };
  const std::vector<Case> cases = {
      {server.URL("/files/missing.sh"), "status 404"},
      {server.URL("/files/huge.sh"), "install script larger than 4194304 bytes"},
      {plain, "Get \"" + plain + "\""},
  };
  for (const auto& c : cases) {
    Lines lines;
    EXPECT_FALSE(runRow(Installer{"kimi", "shown", c.url}, lines)) << c.url;
    ASSERT_EQ(lines.size(), 1u) << c.url;
    EXPECT_TRUE(lines[0].starts_with("Couldn't download the installer: ")) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
  }
}

TEST_F(RunnerTest, PackageInstallsRunTheirCommandThroughBash) {
  UsePath({Fixture("bin")});
  Lines lines;
  ASSERT_TRUE(runRow(*installerFor("claude"), lines));
  EXPECT_EQ(lines.back(), "added 1 package in 1s");
  EXPECT_TRUE(fs::exists(home_ / ".local/bin/claude"));
}

}  // namespace
}  // namespace halvorn::agents

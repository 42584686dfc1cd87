#include "agents/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agents/standins_test.h"
#include "base/eventually_test.h"
#include "base/json.h"

namespace halvorn::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RegistryTest : public StandInTest {
 protected:
  static std::string stateOf(Registry& r, const std::string& id) {
    base::Json st = r.InstallState();
    for (const auto& a : st["agents"]) {
      if (a["spec"]["id"] == id) return a["phase"]["state"].get<std::string>();
    }
    return "";
  }
  static Phase phaseOf(Registry& r, const std::string& id) { return r.Phases()[id]; }
  static bool busy(Registry& r) { return r.InstallState()["busy"].get<bool>(); }
};

TEST_F(RegistryTest, ScanReadsEveryKindOfVersionAnswerInParallel) {
  UsePath({Fixture("versions")});
  Registry r(Limits{.probe = 2s});
  PhaseTable found = r.Scan();
  auto at = [&](const std::string& id) { return Fixture("versions/" + id); };
  EXPECT_EQ(found["claude"], (Phase{"installed", "2.1.14", at("claude"), ""}));
  EXPECT_EQ(found["codex"], (Phase{"installed", "0.46.0", at("codex"), ""}));
  EXPECT_EQ(found["grok"], (Phase{"installed", "build abcdefghijklmnopqr", at("grok"), ""}));
  EXPECT_EQ(found["kimi"], (Phase{"installed", "installed", at("kimi"), ""}));
  // omp answered, then hung with a setsid child holding its output: killed at the limit.
  EXPECT_EQ(found["omp"], (Phase{"installed", "9.8.7", at("omp"), ""}));
  EXPECT_TRUE(base::Eventually([&] { return Leftovers().empty(); }, 5s));
  EXPECT_EQ(r.Phases(), found);
}

TEST_F(RegistryTest, MissingAgentsAndTheExtraFolders) {
  std::string grok = PutAgent(".grok/bin", "grok");
  std::string codex = PutAgent(".npm-global/bin", "codex", "0.1.0-alpha.3");
  Registry r;
  // The first look at the phases runs a scan.
  base::Json st = r.InstallState();
  ASSERT_EQ(st["agents"].size(), 5u);
  EXPECT_EQ(st["busy"], false);
  std::vector<std::string> ids;
  for (const auto& a : st["agents"]) ids.push_back(a["spec"]["id"].get<std::string>());
  EXPECT_EQ(ids, catalogueIDs());
  EXPECT_EQ(base::WriteJSON(st["agents"][2]["phase"]),
            R"({"state":"installed","version":"4.5.6","path":")" + grok + "\"}");
  EXPECT_EQ(phaseOf(r, "codex").Version, "0.1.0-alpha.3");
  EXPECT_EQ(phaseOf(r, "claude"), (Phase{"missing", "", "", ""}));
  EXPECT_EQ(Find("grok"), grok);
  EXPECT_EQ(Command("codex"), std::vector<std::string>{codex});
  EXPECT_EQ(Command("claude"), std::nullopt);
}

TEST_F(RegistryTest, IsKnownMissingRescansWhenTheProgramAppears) {
  Registry r;
  EXPECT_FALSE(r.IsKnownMissing("grok"));  // never scanned
  r.Scan();
  EXPECT_TRUE(r.IsKnownMissing("grok"));
  EXPECT_FALSE(r.IsKnownMissing("nope"));
  PutAgent(".grok/bin", "grok");
  EXPECT_FALSE(r.IsKnownMissing("grok"));
  EXPECT_TRUE(base::Eventually([&] { return phaseOf(r, "grok").State == "installed"; }, kWait));
  EXPECT_FALSE(r.IsKnownMissing("grok"));
}

TEST_F(RegistryTest, InstallRequestErrorsQueueNothing) {
  UsePath({Fixture("bin")});
  Registry r;
  r.Scan();
  struct Case {
    std::vector<std::string> ids;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"claude", "nope"}, "unknown agent nope"},
      {{""}, "unknown agent "},
      {{}, "nothing to install"},
  };
  for (const auto& c : cases) {
    auto st = r.Install(c.ids);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().Message(), c.error);
  }
  EXPECT_EQ(stateOf(r, "claude"), "missing");
  EXPECT_FALSE(busy(r));
}

TEST_F(RegistryTest, OneBatchAtATimeWithPhasesAndLogToFollow) {
  UsePath({Fixture("bin")});
  SetEnv("HALVORN_STANDIN_NPM", "wait");
  fs::path go = home_ / "go";
  SetEnv("HALVORN_STANDIN_GO", go.string());
  Registry r;
  r.Scan();
  ASSERT_TRUE(r.Install({"codex", "omp"}));
  EXPECT_EQ(stateOf(r, "omp"), "queued");
  auto again = r.Install({"claude"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "an install is already under way");
  EXPECT_TRUE(busy(r));

  // The installer redraws its progress with carriage returns, then waits.
  EXPECT_TRUE(base::Eventually([&] { return phaseOf(r, "codex").Line == "100%"; }, kWait));
  EXPECT_EQ(phaseOf(r, "codex").State, "installing");
  r.Scan();  // a scan meanwhile leaves the batch's phases alone
  EXPECT_EQ(phaseOf(r, "codex"), (Phase{"installing", "", "", "100%"}));
  EXPECT_EQ(stateOf(r, "omp"), "queued");

  std::ofstream(go) << "";
  EXPECT_TRUE(base::Eventually([&] { return !busy(r); }, kWait));
  std::string bin = (home_ / ".local/bin").string();
  EXPECT_EQ(phaseOf(r, "codex"), (Phase{"installed", "1.2.3", bin + "/codex", ""}));
  EXPECT_EQ(phaseOf(r, "omp"), (Phase{"installed", "1.2.3", bin + "/omp", ""}));
  EXPECT_EQ(r.Log("codex"),
            "fetching @openai/codex\nnpm warn stand-in registry\n50%\n75%\n100%\n"
            "added 1 package in 1s\n");
  EXPECT_EQ(r.Log("claude"), "");
}

TEST_F(RegistryTest, FailedInstallsAndWhatLaterScansMakeOfThem) {
  UsePath({Fixture("bin")});
  Registry r;
  r.Scan();
  struct Case {
    std::string mode, id, line;
  };
  const std::vector<Case> cases = {
      {"nobin", "codex", "Installed, but `codex` isn't found on your PATH yet."},
      {"fail", "claude", "npm ERR! code E404"},
  };
  for (const auto& c : cases) {
    SetEnv("HALVORN_STANDIN_NPM", c.mode);
    ASSERT_TRUE(r.Install({c.id}));
    ASSERT_TRUE(base::Eventually([&] { return !busy(r); }, kWait));
    EXPECT_EQ(phaseOf(r, c.id), (Phase{"failed", "", "", c.line})) << c.mode;
  }
  r.Scan();
  EXPECT_EQ(phaseOf(r, "codex").State, "failed");
  std::string codex = PutAgent(".local/bin", "codex");
  r.Scan();
  EXPECT_EQ(phaseOf(r, "codex"), (Phase{"installed", "4.5.6", codex, ""}));
  EXPECT_EQ(phaseOf(r, "claude").State, "failed");
}

TEST_F(RegistryTest, AnInstallerAtItsLimitIsKilledWithItsWholeTree) {
  UsePath({Fixture("bin")});
  SetEnv("HALVORN_STANDIN_NPM", "hang");
  // Long enough for the stand-in's two processes to start on a loaded machine.
  Registry r(Limits{.install = 5s});
  ASSERT_TRUE(r.Install({"omp"}));
  EXPECT_TRUE(base::Eventually([&] { return Leftovers().size() == 2; }, kWait));
  ASSERT_TRUE(base::Eventually([&] { return !busy(r); }, kWait));
  EXPECT_EQ(phaseOf(r, "omp"), (Phase{"failed", "", "", "100%"}));
  EXPECT_EQ(Leftovers(), std::vector<int>{});
}

}  // namespace
}  // namespace halvorn::agents

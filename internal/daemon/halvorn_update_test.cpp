#include <gtest/gtest.h>

#include <thread>

#include "base/eventually_test.h"
#include "base/json.h"
#include "daemon/halvorn_verbs_test.h"

namespace halvorn::daemon::testing {
namespace {

using namespace std::chrono_literals;
using Answer = FakeUpdater::Answer;

Answer found(const std::string& version) { return std::optional(releaseOf(version)); }
Answer nothing() { return std::optional<updater::Release>{}; }
Answer failed(const std::string& text) { return base::Fail(base::Error(text)); }

// The state without its time, which only has to be there.
std::string stateOf(base::Json st) {
  if (st.contains("checkedAt")) {
    EXPECT_TRUE(st["checkedAt"].is_number_integer());
    EXPECT_NEAR(st["checkedAt"].get<double>(),
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count(),
                5);
    st["checkedAt"] = "T";
  }
  return base::WriteJSON(st);
}

// The update state once the install task has recorded its end, just after the install returns.
base::Json afterInstall(HalvornAPI& api) {
  base::Json st;
  base::Eventually([&] { return (st = api.updateState())["installing"] == false; }, 10s);
  return st;
}

TEST_F(VerbsTest, UpdateStateFollowsTheChecksAndAFailedCheckKeepsTheRelease) {
  EXPECT_EQ(stateOf(api->Handle("update-status", {}).second),
            R"({"available":false,"current":"1.0.1","installing":false})");
  EXPECT_EQ(api->Handle("update-install", {}),
            (HalvornAPI::Reply{409, {{"error", "no update available"}}}));

  updates.answers = {nothing(), found("1.0.2"), failed("update feed: HTTP 503"), found("1.0.3"),
                     nothing()};
  const std::string want[] = {
      R"({"available":false,"current":"1.0.1","installing":false,"checkedAt":"T"})",
      R"({"available":true,"current":"1.0.1","installing":false,"version":"1.0.2","checkedAt":"T"})",
      R"({"available":true,"current":"1.0.1","installing":false,"version":"1.0.2","checkedAt":"T",)"
      R"("error":"update feed: HTTP 503"})",
      R"({"available":true,"current":"1.0.1","installing":false,"version":"1.0.3","checkedAt":"T"})",
      R"({"available":false,"current":"1.0.1","installing":false,"checkedAt":"T"})",
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    auto [status, st] = api->Handle("update-check", {});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(stateOf(st), want[i]) << i;
    EXPECT_EQ(stateOf(api->Handle("update-status", {}).second), want[i]) << i;
    if (i == 2) {
      // The release found before the failed check is still the one installed.
      EXPECT_EQ(api->Handle("update-install", {}),
                (HalvornAPI::Reply{200, {{"ok", true}, {"version", "1.0.2"}}}));
      updates.waitInstallEnded();
      EXPECT_EQ(afterInstall(*api)["installing"], false);
      std::lock_guard lk(updates.mu);
      updates.installEnded = false;
    }
  }
  std::lock_guard lk(updates.mu);
  EXPECT_EQ(updates.installed, std::vector<std::string>{"1.0.2"});
  ASSERT_TRUE(updates.lastCheck);
  ASSERT_TRUE(updates.lastCheck->Deadline());
  EXPECT_LE(*updates.lastCheck->Deadline(), base::Clock::now() + kCheckLimit);
}

TEST_F(VerbsTest, InstallRunsInTheBackgroundOneAtATimeAndItsFailureShows) {
  // A failed check after a successful one leaves an error for the install to clear.
  updates.answers = {found("1.0.2"), failed("update feed: HTTP 503"), found("1.0.2")};
  api->Handle("update-check", {});
  api->Handle("update-check", {});
  ASSERT_EQ(api->updateState().value("error", ""), "update feed: HTTP 503");
  {
    std::lock_guard lk(updates.mu);
    updates.holdInstall = true;
    updates.installResult = base::Fail(base::Error("download: SHA-256 mismatch (00ff)"));
  }
  // Answered while the install still waits.
  EXPECT_EQ(api->Handle("update-install", {}),
            (HalvornAPI::Reply{200, {{"ok", true}, {"version", "1.0.2"}}}));
  const std::string running =
      R"({"available":true,"current":"1.0.1","installing":true,"version":"1.0.2","checkedAt":"T"})";
  EXPECT_EQ(stateOf(api->updateState()), running);
  EXPECT_EQ(api->Handle("update-install", {}),
            (HalvornAPI::Reply{409, {{"error", "an update is already being installed"}}}));
  EXPECT_EQ(stateOf(api->Handle("update-status", {}).second), running);
  updates.release();
  updates.waitInstallEnded();
  EXPECT_EQ(stateOf(afterInstall(*api)),
            R"({"available":true,"current":"1.0.1","installing":false,"version":"1.0.2",)"
            R"~("checkedAt":"T","error":"download: SHA-256 mismatch (00ff)"})~");
  // The next check clears it; another install may start again.
  api->Handle("update-check", {});
  EXPECT_FALSE(api->updateState().contains("error"));
  EXPECT_EQ(api->Handle("update-install", {}).first, 200);
  std::unique_lock lk(updates.mu);
  EXPECT_TRUE(updates.changed.wait_for(lk, 10s, [&] { return updates.installed.size() == 2; }));
  EXPECT_EQ(updates.installed, (std::vector<std::string>{"1.0.2", "1.0.2"}));
  EXPECT_EQ(updates.installedOver, (std::vector<std::string>{"1.0.1", "1.0.1"}));
}

TEST_F(VerbsTest, UpdateLoopChecksAfterEachPeriodAndEndsWithTheStopSignal) {
  base::Signal stop;
  std::thread loop([&] { api->updateLoopEvery(stop, 20ms, 20ms); });
  {
    std::unique_lock lk(updates.mu);
    EXPECT_TRUE(updates.changed.wait_for(lk, 10s, [&] { return updates.checks >= 3; }));
  }
  stop.Close();
  loop.join();
  EXPECT_TRUE(api->updateState().contains("checkedAt"));

  // A check under way ends with the daemon rather than running out its time.
  updates.blockCheck = true;
  base::Signal stop2;
  std::thread loop2([&] { api->updateLoopEvery(stop2, 1ms, 1h); });
  {
    std::unique_lock lk(updates.mu);
    int before = updates.checks;
    EXPECT_TRUE(updates.changed.wait_for(lk, 10s, [&] { return updates.checks > before; }));
  }
  stop2.Close();
  loop2.join();
  {
    std::lock_guard lk(updates.mu);
    ASSERT_TRUE(updates.lastCheck->Err());
    EXPECT_TRUE(updates.lastCheck->Err()->Is(base::ErrCanceled));
  }

  // Without the stop signal nothing is checked before the first period.
  base::Signal stop3;
  int before;
  {
    std::lock_guard lk(updates.mu);
    before = updates.checks;
  }
  std::thread loop3([&] { api->updateLoop(stop3); });
  stop3.Close();
  loop3.join();
  std::lock_guard lk(updates.mu);
  EXPECT_EQ(updates.checks, before);
}

}  // namespace
}  // namespace halvorn::daemon::testing

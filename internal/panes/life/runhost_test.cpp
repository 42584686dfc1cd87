// The panehost command's body in-process, over a scripted model, in a private data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/env.h"
#include "base/fspath.h"
#include "base/tempdir_test.h"
#include "panes/life/hostlife.h"
#include "panes/life/lifecycle.h"
#include "panes/wire/fakehost_test.h"
#include "paths/paths.h"

namespace halvorn::panes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The data folder is fixed once per process, so it is chosen before any test runs.
const base::TempDir dataDir("runhost");
const bool dataDirChosen = [] {
  base::Setenv("TANDREL_HALVORN_DATA", dataDir.Path());
  return true;
}();

class ScriptedHost : public ServedHost {
 public:
  explicit ScriptedHost(FakeHost& h, std::atomic<int>& closes) : h_(h), closes_(closes) {}
  Client& client() override { return h_; }
  int64_t windowCount() override {
    std::lock_guard lock(h_.mu);
    return h_.windows;
  }
  void close() override { closes_++; }

 private:
  FakeHost& h_;
  std::atomic<int>& closes_;
};

class RunHost : public ::testing::Test {
 protected:
  std::future<int> start() {
    auto f = std::async(std::launch::async, [this] {
      return runHost([this] { return std::make_unique<ScriptedHost>(host_, closes_); });
    });
    for (int i = 0; i < 100 && !hello(paths::PanesSocket()); ++i) std::this_thread::sleep_for(20ms);
    return f;
  }
  void TearDown() override {
    (void)StopHost(true);
    fs::remove(paths::PanesSocket());
  }
  std::string lastLogLine() {
    std::ifstream in(paths::LogFile());
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }
  FakeHost host_;
  std::atomic<int> closes_{0};
};

TEST_F(RunHost, ServesUntilAForcedShutdownAndCleansUp) {
  {
    std::lock_guard lock(host_.mu);
    host_.windows = 2;
  }
  auto served = start();
  auto info = HostInfo();
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->version, 1);
  EXPECT_EQ(info->windows, 2);
  EXPECT_TRUE(fs::exists(base::FsPath(paths::PanesSocket())));

  EXPECT_EQ(runHost([&]() -> std::unique_ptr<ServedHost> {
              ADD_FAILURE() << "a second pane host must not make a model";
              return nullptr;
            }),
            0)
      << "a second panehost ends at once while one serves";

  auto refused = StopHost(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "pane host has 2 windows");
  EXPECT_TRUE(HostInfo()) << "a refused stop changes nothing";

  ASSERT_TRUE(StopHost(true));
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(served.get(), 0);
  EXPECT_EQ(closes_.load(), 1);
  EXPECT_FALSE(fs::exists(paths::PanesSocket()));
  EXPECT_TRUE(lastLogLine().ends_with("panes: pane host exiting (2 windows closed)"))
      << lastLogLine();
  EXPECT_FALSE(HostInfo());
}

TEST_F(RunHost, ReplacesASocketLeftByACrashedHost) {
  ASSERT_TRUE(paths::Ensure());
  std::ofstream(paths::PanesSocket()) << "stale";
  auto served = start();
  ASSERT_TRUE(HostInfo());
  ASSERT_TRUE(StopHost(false)) << "no windows: no force needed";
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(served.get(), 0);
}

TEST_F(RunHost, EnsureHostWithAnAnsweringHostStartsAndCopiesNothing) {
  auto served = start();
  auto c = EnsureHost();
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_TRUE((*c)->Get(0));
  (void)(*c)->Close();
  EXPECT_TRUE(fs::is_empty(paths::BinDir()));
  ASSERT_TRUE(StopHost(true));
  EXPECT_EQ(served.get(), 0);
}

TEST_F(RunHost, HeldLockMeansAnotherHostIsStarting) {
  ASSERT_TRUE(paths::Ensure());
  auto held = lockFile(paths::in({"panes.lock"}));
  ASSERT_TRUE(held);
  EXPECT_EQ(runHost([&]() -> std::unique_ptr<ServedHost> {
              ADD_FAILURE() << "no model without the lock";
              return nullptr;
            }),
            0);
  EXPECT_FALSE(fs::exists(paths::PanesSocket()));
  (*held)();
}

}  // namespace
}  // namespace halvorn::panes

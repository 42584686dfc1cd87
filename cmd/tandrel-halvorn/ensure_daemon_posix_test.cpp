#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/tempdir_test.h"
#include "ctlclient/ctlclient.h"
#include "paths/paths.h"
#include "spawn_detached.h"

namespace halvorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// control.sock of every test in this program lives in this private data folder.
const base::TempDir dataDir("halvorn-ens");
const fs::path kDataDir = [] {
  setenv("TANDREL_HALVORN_DATA", dataDir.Path().c_str(), 1);
  return fs::path(dataDir.Path());
}();

// A stand-in daemon: started with "serve", it comes up after a second and answers every
// request with 200 until the test ends it.
constexpr std::string_view kSlowDaemon = R"(#!/usr/bin/python3
import os, socket, sys, time
assert sys.argv[1:] == ["serve"], sys.argv
data = os.environ["TANDREL_HALVORN_DATA"]
open(os.path.join(data, "daemon.pid"), "w").write(str(os.getpid()))
time.sleep(1)
s = socket.socket(socket.AF_UNIX)
s.bind(os.path.join(data, "control.sock"))
s.listen(8)
while True:
    c, _ = s.accept()
    c.recv(65536)
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")
    c.close()
)";

class EnsureDaemonTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::ifstream pid(kDataDir / "daemon.pid");
    if (int p = 0; pid >> p) ::kill(p, SIGKILL);
    fs::remove(kDataDir / "daemon.pid");
    fs::remove(kDataDir / "control.sock");
  }
};

TEST_F(EnsureDaemonTest, StartsADaemonAndWaitsForIt) {
  fs::path script = kDataDir / "slow-daemon";
  std::ofstream(script) << kSlowDaemon;
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_FALSE(ctlclient::Healthy());
  EXPECT_TRUE(ensureDaemonFrom(script));
  EXPECT_TRUE(ctlclient::Healthy());
  // A daemon that answers is not started again.
  EXPECT_TRUE(ensureDaemonFrom("/nonexistent/program"));
}

TEST_F(EnsureDaemonTest, GivesUpOnADaemonThatNeverAnswers) {
  EXPECT_FALSE(ensureDaemonFrom("/nonexistent/program"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ensureDaemonFrom("/bin/true"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50 * 200ms);
}

}  // namespace
}  // namespace halvorn

#include "sessions/testdirs_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "paths/paths.h"

namespace halvorn::sessions::testing {
namespace {

namespace fs = std::filesystem;

std::string& root() {
  static std::string r;
  return r;
}

class Dirs : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/halvorn-sessions-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root() = tmpl;
    fs::create_directories(root() + "/home");
    ::setenv("TANDREL_HALVORN_DATA", (root() + "/data").c_str(), 1);
    ::setenv("HOME", (root() + "/home").c_str(), 1);
    ASSERT_TRUE(paths::Ensure());
  }
  void TearDown() override { fs::remove_all(root()); }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new Dirs);

}  // namespace

void ResetEngineFiles() {
  for (const char* f : {"sessions.json", "sessions.json.tmp", "host-id", "settings.json"}) {
    fs::remove(DataDir() + "/" + f);
  }
  for (const auto& e : fs::directory_iterator(DataDir())) {
    if (e.path().filename().string().starts_with("sessions.json.bad-")) fs::remove(e.path());
  }
}

const std::string& DataDir() {
  static const std::string d = root() + "/data";
  return d;
}

const std::string& HomeDir() {
  static const std::string h = root() + "/home";
  return h;
}

std::string TempDir() {
  static std::atomic<int> n{0};
  std::string d = root() + "/t" + std::to_string(n++);
  fs::create_directories(d);
  return d;
}

}  // namespace halvorn::sessions::testing

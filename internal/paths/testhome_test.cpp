#include "paths/testhome_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "paths/paths.h"

namespace halvorn::paths::testing {
namespace {

namespace fs = std::filesystem;

std::string& root() {
  static std::string r;
  return r;
}

class Home : public ::testing::Environment {
 public:
  Home(std::string_view prefix, std::function<void(const std::string&)> prepare)
      : prefix_(prefix), prepare_(std::move(prepare)) {}

  void SetUp() override {
    std::string tmpl = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root() = tmpl;
    fs::create_directories(root() + "/home");
    ::setenv("TANDREL_HALVORN_DATA", (root() + "/data").c_str(), 1);
    ::setenv("HOME", (root() + "/home").c_str(), 1);
    if (prepare_) prepare_(root());
    ASSERT_TRUE(paths::Ensure());
  }
  void TearDown() override { fs::remove_all(root()); }

 private:
  std::string prefix_;
  std::function<void(const std::string&)> prepare_;
};

}  // namespace

bool RegisterTestHome(std::string_view prefix, std::function<void(const std::string&)> prepare) {
  ::testing::AddGlobalTestEnvironment(new Home(prefix, std::move(prepare)));
  return true;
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

}  // namespace halvorn::paths::testing

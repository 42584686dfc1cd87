#include "paths/testhome_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/tempdir.h"
#include "paths/testroot_test.h"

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
    auto r = MakeTestRoot(prefix_, prepare_);
    ASSERT_TRUE(r) << r.error().Message();
    root() = *r;
  }
  void TearDown() override {
    if (!root().empty()) base::RemoveTree(root());
  }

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

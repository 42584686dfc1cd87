// A private home, data folder and PATH for one test, with the stand-in agents of
// tests/fixtures/agents, and a way to find the processes they leave behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/tempdir_test.h"

namespace halvorn::agents {

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // PATH becomes these folders followed by the system's own.
  void UsePath(const std::vector<std::string>& dirs);
  void SetEnv(const std::string& name, const std::string& value);
  std::string Fixture(const std::string& rel) const;
  // A stand-in agent `id` printing "<id> <version>" in `dir` below the home.
  std::string PutAgent(const std::string& dir, const std::string& id,
                       const std::string& version = "4.5.6");
  // Processes still named after this test's tag.
  std::vector<int> Leftovers() const;

  // How long a test waits for what the stand-in agents and their watchers make true: far more
  // than they need, so only a fault runs it out.
  static constexpr std::chrono::seconds kWait{30};

  const base::TempDir homeDir_{"halvorn-agents"};
  const std::filesystem::path home_ = homeDir_.Path();
  std::string tag_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace halvorn::agents

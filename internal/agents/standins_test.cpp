#include "agents/standins_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "paths/testhome_test.h"

namespace halvorn::agents {
namespace {

namespace fs = std::filesystem;

// One data folder for the whole test program, so the log this process writes is its own.
[[maybe_unused]] const bool registered = paths::testing::RegisterTestHome("halvorn-agents-data");

}  // namespace

void StandInTest::SetUp() {
  tag_ = home_.filename().string();
  SetEnv("HOME", home_.string());
  SetEnv("HALVORN_STANDIN_TAG", tag_);
  SetEnv("HALVORN_STANDIN_NPM", "ok");
  UsePath({});
}

void StandInTest::TearDown() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void StandInTest::SetEnv(const std::string& name, const std::string& value) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void StandInTest::UsePath(const std::vector<std::string>& dirs) {
  std::string path;
  for (const auto& d : dirs) path += d + ":";
  SetEnv("PATH", path + "/usr/bin:/bin");
}

std::string StandInTest::Fixture(const std::string& rel) const {
  return std::string(AGENTS_FIXTURES) + "/" + rel;
}

std::string StandInTest::PutAgent(const std::string& dir, const std::string& id,
                                  const std::string& version) {
  fs::path p = home_ / dir / id;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\necho \"" << id << " " << version << "\"\n";
  fs::permissions(p, fs::perms::owner_all);
  return p.string();
}

std::vector<int> StandInTest::Leftovers() const {
  std::vector<int> pids;
  const std::string name = "halvorn-standin-" + tag_;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string argv0;
    if (in && std::getline(in, argv0, '\0') && argv0 == name) {
      pids.push_back(std::atoi(e.path().filename().c_str()));
    }
  }
  return pids;
}

}  // namespace halvorn::agents

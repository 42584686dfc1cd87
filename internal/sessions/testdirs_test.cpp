#include "sessions/testdirs_test.h"

#include <filesystem>

namespace halvorn::sessions::testing {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] const bool registered = paths::testing::RegisterTestHome("halvorn-sessions");

}  // namespace

void ResetEngineFiles() {
  for (const char* f : {"sessions.json", "sessions.json.tmp", "host-id", "settings.json"}) {
    fs::remove(DataDir() + "/" + f);
  }
  for (const auto& e : fs::directory_iterator(DataDir())) {
    if (e.path().filename().string().starts_with("sessions.json.bad-")) fs::remove(e.path());
  }
}

}  // namespace halvorn::sessions::testing

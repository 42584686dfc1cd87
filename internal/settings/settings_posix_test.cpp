#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/env.h"
#include "base/tempdir.h"
#include "settings/settings.h"

namespace halvorn::settings {
namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(StorePosix, SavedAndKeptFilesAreOwnerOnly) {
  std::string dir = base::MakeTempDir("halvorn-settings-").value();
  std::string path = dir + "/settings.json";
  // The damaged file is logged: into a private data folder, unless another test chose one.
  base::Setenv("TANDREL_HALVORN_DATA", dir + "/data");
  Store s(path);
  ASSERT_TRUE(s.Set("debugExec", base::Json(true)));
  EXPECT_EQ(modeOf(path), 0600u);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"damaged\"";
  ASSERT_TRUE(s.Set("x", base::Json(1)));
  EXPECT_EQ(modeOf(path + ".bad"), 0600u);
  EXPECT_EQ(modeOf(path), 0600u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace halvorn::settings

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/tempdir_test.h"
#include "base/wholefile.h"
#include "paths/paths.h"

namespace halvorn::paths {
namespace {

namespace fs = std::filesystem;

void writePlain(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(WriteSecretFile, CreatesReplacesAndLeavesNoTemporaryFile) {
  base::TempDir dir("halvorn-secret");
  std::string path = Join({dir.Path(), "seed"});
  std::string seed(32, '\0');
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<char>(i * 37);

  int protectFailures = 0;
  auto countFailure = [&](const base::Error&) { ++protectFailures; };
  ASSERT_TRUE(WriteSecretFile(path, seed, countFailure));
  EXPECT_EQ(base::ReadWholeFile(path).value(), seed);

  // A temporary file left by a crash is replaced, and an existing file is replaced whole.
  writePlain(path + ".tmp", "left over from a crash, longer than the new bytes");
  ASSERT_TRUE(WriteSecretFile(path, "new", countFailure));
  EXPECT_EQ(base::ReadWholeFile(path).value(), "new");
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  ASSERT_TRUE(WriteSecretFile(path, "", countFailure));
  EXPECT_EQ(base::ReadWholeFile(path).value(), "");
  EXPECT_EQ(protectFailures, 0);
}

TEST(WriteSecretFile, FailsInAMissingFolderAndLeavesTheOldFileWhenTheRenameFails) {
  base::TempDir dir("halvorn-secret");
  auto missing = WriteSecretFile(Join({dir.Path(), "no-such-folder", "seed"}), "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("create "), std::string::npos)
      << missing.error().Message();

  // A folder standing where the file goes cannot be renamed over.
  std::string path = Join({dir.Path(), "taken"});
  fs::create_directories(Join({path, "inside"}));
  ASSERT_FALSE(WriteSecretFile(path, "x"));
  EXPECT_TRUE(fs::is_directory(Join({path, "inside"})));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
}  // namespace halvorn::paths

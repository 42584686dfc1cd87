#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/tempdir_test.h"
#include "base/wholefile.h"
#include "paths/paths.h"

namespace halvorn::paths {
namespace {

namespace fs = std::filesystem;

TEST(WriteSecretFilePosix, OwnerOnlyWhateverTheUmaskAndNeverThroughALink) {
  base::TempDir dir("halvorn-secret");
  std::string path = dir.Path() + "/seed";
  std::string elsewhere = dir.Path() + "/elsewhere";
  std::ofstream(elsewhere) << "someone else's";
  // A link planted at the temporary name must not redirect the write.
  fs::create_symlink(elsewhere, path + ".tmp");

  mode_t old = ::umask(0);
  auto st = WriteSecretFile(path, "secret");
  ::umask(old);
  ASSERT_TRUE(st) << st.error().Message();

  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(base::ReadWholeFile(path).value(), "secret");
  EXPECT_EQ(base::ReadWholeFile(elsewhere).value(), "someone else's");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
}

}  // namespace
}  // namespace halvorn::paths

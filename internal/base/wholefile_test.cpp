#include "base/wholefile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fspath.h"
#include "base/tempdir_test.h"

namespace halvorn::base {
namespace {

TEST(ReadWholeFile, ReadsEveryByteOfFilesOfAnySize) {
  TempDir dir("halvorn-wholefile");
  // Empty, one byte, and a file over many read pieces with NULs and bytes above 0x7f.
  std::string large;
  for (int i = 0; i < 300000; ++i) large += static_cast<char>(i % 256);
  for (const std::string& content : {std::string(), std::string("x"), large}) {
    const std::string path = dir.Path() + "/f";
    {
      std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
      out << content;
    }
    auto got = ReadWholeFile(path);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, content);
  }
}

TEST(ReadWholeFile, MissingFileNamesTheOpen) {
  TempDir dir("halvorn-wholefile");
  const std::string path = dir.Path() + "/missing";
  auto got = ReadWholeFile(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("open " + path + ": ", 0), 0u) << got.error().Message();
  EXPECT_NE(got.error().Code(), 0);
}

}  // namespace
}  // namespace halvorn::base

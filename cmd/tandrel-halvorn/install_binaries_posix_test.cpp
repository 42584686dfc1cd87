#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/tempdir_test.h"
#include "install_binaries.h"

namespace halvorn {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::stringstream text;
  text << std::ifstream(p, std::ios::binary).rdbuf();
  return text.str();
}

// The stable copy holds the program's bytes in a file of bin's own, whatever the program's mode
// or file system, so the program stays free to be rewritten in place; the shims are that copy's
// links, one copy's bytes instead of four. A stale shim from an older build becomes a link too.
TEST(InstallLinks, TheShimsAreLinksOfTheStableCopy) {
  const base::TempDir folder("halvorn-link");
  const fs::path dir = folder.Path();
  char shm[] = "/dev/shm/halvorn-link-XXXXXX";
  ASSERT_NE(::mkdtemp(shm), nullptr);
  int round = 0;
  for (const fs::path& program : {dir / "program", dir / "plain", fs::path(shm) / "program"}) {
    const fs::path bin = dir / ("bin" + std::to_string(round++));
    fs::create_directory(bin);
    std::ofstream(bin / "ps", std::ios::binary) << "an older build";
    std::ofstream(program, std::ios::binary) << "program at " << program.string();
    const auto mode = program.filename() == "plain" ? fs::perms(0644) : fs::perms(0755);
    fs::permissions(program, mode);
    installBinariesFrom(program.string(), bin.string());
    const fs::path stable = bin / "tandrel-halvorn";
    EXPECT_FALSE(fs::equivalent(stable, program)) << program;
    for (const char* name : {"tandrel-halvorn", "tmux", "ps", "python3"}) {
      const fs::path copy = bin / name;
      EXPECT_TRUE(fs::equivalent(copy, stable)) << copy;
      EXPECT_EQ(fs::status(copy).permissions() & fs::perms::mask, fs::perms(0755)) << copy;
      EXPECT_EQ(slurp(copy), "program at " + program.string()) << copy;
    }
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask, mode) << program;
    const auto stableTime = fs::last_write_time(stable);
    installBinariesFrom(program.string(), bin.string());  // the next start leaves them be
    EXPECT_EQ(fs::last_write_time(stable), stableTime) << program;
    for (const char* name : {"tmux", "ps", "python3"}) {
      EXPECT_TRUE(fs::equivalent(bin / name, stable)) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 4) << bin;
  }
  fs::remove_all(shm);
}

}  // namespace
}  // namespace halvorn

#include "hooks/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/tempdir_test.h"
#include "hooks/hooks.h"

namespace halvorn::hooks {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A private home for each test, so the product folder is the test's own.
class HookFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    oldHome_ = old ? old : "";
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", oldHome_.c_str(), 1); }
  fs::path tandrel() const { return home_ / ".tandrel"; }

  const base::TempDir homeDir_{"halvorn-hooks"};
  const fs::path home_ = homeDir_.Path();
  std::string oldHome_;
};

TEST_F(HookFilesTest, PinIsPrivateAndReplacedWhole) {
  PinTranscript(3, "%7", "/srv/t/old-session.jsonl");
  PinTranscript(3, "%7", "/srv/t/s.jsonl");
  EXPECT_EQ(readFile(tandrel() / "transcript-3.path"), "/srv/t/s.jsonl\n%7 \n");
  EXPECT_EQ(modeOf(tandrel() / "transcript-3.path"), 0600u);
  EXPECT_EQ(modeOf(tandrel()), 0700u);
  EXPECT_FALSE(fs::exists(tandrel() / "transcript-3.path.tmp"));
}

TEST_F(HookFilesTest, PendingQuestionHoldsRawInputUntilCleared) {
  fs::create_directory(tandrel());
  fs::permissions(tandrel(), fs::perms(0755));
  const std::string raw = "{\"cwd\": \"/w\",\n \"tool_input\": {\"q\": \"\xff\"}}";
  savePendingQuestion("/home/ubuntu/w", raw);
  fs::path file = tandrel() / "pq--home-ubuntu-w.json";
  EXPECT_EQ(PQFile("/home/ubuntu/w"), file.string());
  EXPECT_EQ(readFile(file), raw);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(tandrel()), 0700u);

  savePendingQuestion("/home/ubuntu/w", "{}");
  EXPECT_EQ(readFile(file), "{}");
  clearPendingQuestion("/home/ubuntu/w");
  EXPECT_FALSE(fs::exists(file));
  clearPendingQuestion("/home/ubuntu/w");  // already gone: nothing to do, nothing fails
  EXPECT_TRUE(removeFile(file.string()));
}

TEST_F(HookFilesTest, UnwritablePlacesFailWithoutLeavingFiles) {
  fs::path blocker = home_ / "file";
  std::ofstream(blocker) << "x";
  auto st = replaceFile((blocker / "settings.json").string(), "{}", 0644);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find((blocker / "settings.json.tmp").string()), std::string::npos);

  // The product folder is a file: the pin is skipped quietly.
  std::ofstream(tandrel()) << "not a folder";
  PinTranscript(1, "", "/srv/t.jsonl");
  EXPECT_EQ(readFile(tandrel()), "not a folder");
}

TEST_F(HookFilesTest, ReplaceFileSetsTheModeOfAnOlderFile) {
  fs::path f = home_ / "claude-settings.json";
  std::ofstream(f) << "old";
  fs::permissions(f, fs::perms(0600));
  ASSERT_TRUE(replaceFile(f.string(), "{}", 0644));
  EXPECT_EQ(readFile(f), "{}");
  EXPECT_EQ(modeOf(f), 0644u);
}

}  // namespace
}  // namespace halvorn::hooks

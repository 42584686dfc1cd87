#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tempdir_test.h"
#include "transcripts/locate.h"

namespace halvorn::transcripts {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::string_view kID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOtherID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Fixed times: files get exact modification times, floors sit between them.
const base::SysTime kT0 = base::SysTime{} + seconds(1'700'000'000);
base::SysTime at(int s) { return kT0 + seconds(s); }

// A temporary home holding the agents' transcript trees, with a working folder in it.
class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save("HOME", home_.c_str());
    save("PI_CODING_AGENT_DIR", nullptr);
    cwd_ = (home_ / "src" / "web.app").string();
    fs::create_directories(cwd_);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void save(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  // Writes `rel` below the home with `content`, modified at `t`; returns its path.
  std::string put(const std::string& rel, base::SysTime t, const std::string& content = "{}\n") {
    fs::path p = home_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                                {ns / 1'000'000'000, ns % 1'000'000'000}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p.string();
  }

  Located locate(std::string_view tool, std::string_view pinned = "", std::string_view id = "",
                 base::SysTime floor = base::SysTime{}) {
    return Locate(tool, cwd_, pinned, id, floor);
  }

  const base::TempDir homeDir_{"halvorn-locate"};
  const fs::path home_ = homeDir_.Path();
  std::string cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LocateTest, PinnedPathDecidesFirstForEveryTool) {
  std::string claude = put(".claude/projects/" + ClaudeDir(cwd_) + "/other.jsonl", at(50));
  std::string pinned = put("pins/s.jsonl", at(10));
  for (std::string_view tool : {"claude", "codex", "grok", "kimi", "omp", "", "vim"}) {
    SCOPED_TRACE(std::string(tool));
    // Fresh enough: returned unchanged, nothing searched.
    Located got = locate(tool, pinned, "", at(5));
    EXPECT_EQ(got.Path, pinned);
    EXPECT_FALSE(got.Gone);
    // Older than the floor, or a folder: the tool's own search runs.
    got = locate(tool, pinned, "", at(20));
    EXPECT_FALSE(got.Gone);
    bool claudeSearched = tool == "claude" || tool == "" || tool == "vim";
    EXPECT_EQ(got.Path, claudeSearched ? claude : "");
    EXPECT_EQ(locate(tool, (home_ / "pins").string()).Path, claudeSearched ? claude : "");
    // Deleted: gone, even though another transcript exists.
    got = locate(tool, (home_ / "pins" / "deleted.jsonl").string());
    EXPECT_EQ(got.Path, "");
    EXPECT_TRUE(got.Gone);
  }
}

TEST_F(LocateTest, ClaudeByIdIgnoresTheFloorElseNewestPassingIt) {
  std::string project = ".claude/projects/" + ClaudeDir(cwd_) + "/";
  std::string byID = put(project + std::string(kID) + ".jsonl", at(1));
  std::string newer = put(project + "b.jsonl", at(30));
  put(project + "c.jsonl", at(20));
  put(project + "d.txt", at(99));
  put(project + "e.jsonl/inner.jsonl", at(98));
  put(".claude/projects/other-project/f.jsonl", at(97));

  EXPECT_EQ(locate("claude", "", kID, at(10)).Path, byID);
  EXPECT_EQ(locate("claude", "", kOtherID, at(10)).Path, newer);
  EXPECT_EQ(locate("claude", "", "", at(40)).Path, "");
  // An id that is no session id never becomes part of a path.
  put(".claude/projects/evil.jsonl", at(99));
  EXPECT_EQ(locate("claude", "", "../evil").Path, newer);
}

TEST_F(LocateTest, ClaudeFindsTheResolvedFolderOfALinkedWorkingFolder) {
  fs::path link = home_ / "link";
  fs::create_directory_symlink(cwd_, link);
  std::string real = put(".claude/projects/" + ClaudeDir(cwd_) + "/s.jsonl", at(1));
  EXPECT_EQ(Locate("claude", link.string(), "", "", base::SysTime{}).Path, real);
  // Ties between the two forms go to the folder as given.
  std::string linked = put(".claude/projects/" + ClaudeDir(link.string()) + "/t.jsonl", at(1));
  EXPECT_EQ(Locate("claude", link.string(), "", "", base::SysTime{}).Path, linked);
}

TEST_F(LocateTest, CodexSearchesTheNewestRolloutHeadsForTheFolder) {
  auto head = [](const std::string& cwd) { return R"({"payload":{"cwd":")" + cwd + "\"}}\n"; };
  // 25 rollouts; the one naming our folder is the 25th newest, so it is not looked at.
  std::string ours;
  for (int i = 0; i < 25; ++i) {
    std::string cwd = i == 0 ? cwd_ : "/elsewhere/" + std::to_string(i);
    std::string rel = ".codex/sessions/2025/01/" + std::to_string(10 + i) + "/rollout-" +
                      std::to_string(i) + ".jsonl";
    std::string file = put(rel, at(100 + i), head(cwd));
    if (i == 0) ours = file;
  }
  EXPECT_EQ(locate("codex").Path, "");
  // One fewer newer rollout brings it into the 24.
  fs::remove(home_ / ".codex/sessions/2025/01/34/rollout-24.jsonl");
  EXPECT_EQ(locate("codex").Path, ours);
  EXPECT_EQ(locate("codex", "", "", at(101)).Path, "");  // older than the floor
}

TEST_F(LocateTest, CodexNeedleIsTheSystemsJSONFormWithinTheHead) {
  cwd_ = (home_ / "a&b \"q\"").string();
  std::string escaped = (home_ / "a\\u0026b \\\"q\\\"").string();
  // The folder written without the HTML escapes, and the right form past the head.
  put(".codex/sessions/1/rollout-a.jsonl", at(3),
      "{\"cwd\":\"" + (home_ / "a&b \\\"q\\\"").string() + "\"}\n");
  put(".codex/sessions/1/rollout-b.jsonl", at(2),
      std::string(8192, ' ') + "{\"cwd\":\"" + escaped + "\"}\n");
  EXPECT_EQ(locate("codex").Path, "");
  std::string good = put(".codex/sessions/0/rollout-c.jsonl", at(1),
                         "{\"type\":\"session_meta\",\"cwd\":\"" + escaped + "\"}\n");
  EXPECT_EQ(locate("codex").Path, good);
}

TEST_F(LocateTest, CodexByIdWalksEveryRolloutWhateverTheFloor) {
  for (int i = 0; i < 40; ++i) {
    put(".codex/sessions/2025/" + std::to_string(i) + "/rollout-x-" + std::to_string(i) + ".jsonl",
        at(100 + i));
  }
  std::string older =
      put(".codex/sessions/2024/12/01/rollout-2024-" + std::string(kID) + ".jsonl", at(1));
  EXPECT_EQ(locate("codex", "", kID, at(50)).Path, older);
  std::string newer =
      put(".codex/sessions/2025/z/rollout-again-" + std::string(kID) + ".jsonl", at(2));
  EXPECT_EQ(locate("codex", "", kID).Path, newer);
  put(".codex/sessions/2025/z/other-" + std::string(kOtherID) + ".jsonl", at(3));
  EXPECT_EQ(locate("codex", "", kOtherID).Path, "");  // not a rollout name
}

TEST_F(LocateTest, GrokBySessionFolderOrNewestUpdatesOfTheProject) {
  std::string project = ".grok/sessions/" + GrokEncode(cwd_) + "/";
  put(project + "s1/updates.jsonl", at(10));
  std::string b = put(project + "s2/updates.jsonl", at(20));
  put(project + "s3/other.jsonl", at(30));
  std::string byID =
      put(".grok/sessions/" + GrokEncode("/elsewhere") + "/" + std::string(kID) + "/updates.jsonl",
          at(1));
  EXPECT_EQ(locate("grok").Path, b);
  EXPECT_EQ(locate("grok", "", "", at(15)).Path, b);
  EXPECT_EQ(locate("grok", "", "", at(25)).Path, "");
  EXPECT_EQ(locate("grok", "", kID, at(25)).Path, byID);
  EXPECT_EQ(locate("grok", "", kOtherID).Path, b);
}

TEST_F(LocateTest, KimiSessionsUnderTheKeyOrAnyHashOfTheSameSlug) {
  std::string key = ".kimi-code/sessions/" + KimiKey(cwd_) + "/";
  std::string main = put(key + "sA/agents/main/wire.jsonl", at(40));
  put(key + "sA/wire.jsonl", at(50));  // the main agent's file wins inside a session
  std::string moved = put(".kimi-code/sessions/wd_web.app_000000000000/sB/wire.jsonl", at(20));
  put(".kimi-code/sessions/wd_web.apps_000000000000/sC/wire.jsonl", at(90));
  put(key + "loose-file", at(95));
  EXPECT_EQ(locate("kimi").Path, main);
  EXPECT_EQ(locate("kimi", "", "", at(45)).Path, "");
  fs::remove(main);  // the session's own wire file now stands for it
  EXPECT_EQ(locate("kimi", "", "", at(45)).Path, home_ / (key + "sA/wire.jsonl"));
  fs::remove(home_ / (key + "sA/wire.jsonl"));
  EXPECT_EQ(locate("kimi", "", "", at(15)).Path, moved);

  std::string sid = "session_" + std::string(kID);
  std::string byID = put(".kimi-code/sessions/wd_other_123456789abc/" + sid + "/wire.jsonl", at(1));
  EXPECT_EQ(locate("kimi", "", sid, at(30)).Path, byID);
  EXPECT_EQ(locate("kimi", "", std::string(kID)).Path, moved);  // not the Kimi id form
}

TEST_F(LocateTest, OmpByIdByFolderAndEveryProjectOnlyWithAFloor) {
  std::string ours =
      put(".omp/agent/sessions/-src-web.app/2025_" + std::string(kOtherID) + ".jsonl", at(10));
  std::string elsewhere =
      put(".omp/agent/sessions/--work--/1_" + std::string(kID) + ".jsonl", at(20));
  EXPECT_EQ(locate("omp").Path, ours);
  EXPECT_EQ(locate("omp", "", kID, at(99)).Path, elsewhere);
  EXPECT_EQ(locate("omp", "", "", at(15)).Path, elsewhere);  // our project has nothing new
  EXPECT_EQ(locate("omp", "", "", at(25)).Path, "");

  fs::path agentDir = home_ / "pi";
  save("PI_CODING_AGENT_DIR", agentDir.c_str());
  EXPECT_EQ(locate("omp").Path, "");
  std::string moved = put("pi/sessions/-src-web.app/s.jsonl", at(5));
  EXPECT_EQ(locate("omp").Path, moved);
}

TEST_F(LocateTest, UnknownToolGetsTheNewestOfEveryAgent) {
  std::string claude = put(".claude/projects/" + ClaudeDir(cwd_) + "/s.jsonl", at(10));
  std::string grok = put(".grok/sessions/" + GrokEncode(cwd_) + "/s/updates.jsonl", at(30));
  put(".omp/agent/sessions/-src-web.app/s.jsonl", at(20));
  EXPECT_EQ(locate("").Path, grok);
  EXPECT_EQ(locate("vim").Path, grok);
  put(".grok/sessions/" + GrokEncode(cwd_) + "/s/updates.jsonl", at(10));
  put(".omp/agent/sessions/-src-web.app/s.jsonl", at(10));
  EXPECT_EQ(locate("").Path, claude);  // a tie goes to the earlier agent
}

}  // namespace
}  // namespace halvorn::transcripts

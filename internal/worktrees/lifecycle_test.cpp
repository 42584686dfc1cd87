#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "worktrees/gitrepo_test.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

namespace fs = std::filesystem;
using testing::Sh;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetGlobalConfig(); }

  // A new repository with a unique name, so each test has its own worktrees folder.
  std::string repo() {
    std::string r = testing::NewRepo();
    std::string named = fs::path(r).parent_path().string() + "/" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::rename(r, named);
    return named;
  }
  std::string worktrees(const std::string& repoReal) {
    return testing::Home() + "/.tandrel/worktrees/" + fs::path(repoReal).filename().string();
  }
};

TEST_F(Lifecycle, MakeNamesWorktreesAfterTheSlugWithSuffixesAndRecordsThem) {
  std::string r = repo();
  std::string v = testing::Virtual(r);
  auto first = Make(v, "Fix the bug", false, "", "agent-1");
  ASSERT_TRUE(first) << first.error().Message;
  std::string w = testing::Virtual(worktrees(r));
  EXPECT_EQ(first->Path, w + "/fix-the-bug");
  EXPECT_EQ(first->Branch, "wt/fix-the-bug");
  EXPECT_EQ(first->Base, "main");
  EXPECT_EQ(first->Root, v);
  EXPECT_EQ(Sh(worktrees(r) + "/fix-the-bug", "git rev-parse --abbrev-ref HEAD"),
            "wt/fix-the-bug\n");

  auto second = Make(v, "fix the bug", false, "", "agent-2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Path, w + "/fix-the-bug-2");
  EXPECT_EQ(second->Branch, "wt/fix-the-bug-2");

  // A folder left behind without its branch takes the name too.
  fs::create_directories(worktrees(r) + "/fix-the-bug-3");
  auto third = Make(v, "fix the bug", false, "", "");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Branch, "wt/fix-the-bug-4");

  EXPECT_EQ(read(worktrees(r) + "/.registry"),
            RegistryLine("wt/fix-the-bug", "main", "Fix the bug", "agent-1") +
                RegistryLine("wt/fix-the-bug-2", "main", "fix the bug", "agent-2") +
                RegistryLine("wt/fix-the-bug-4", "main", "fix the bug", ""));
  EXPECT_EQ(modeOf(worktrees(r) + "/.registry"), 0600u);
  EXPECT_EQ(modeOf(testing::Home() + "/.tandrel"), 0700u);
}

TEST_F(Lifecycle, MakeInAPlainFolderNeedsInit) {
  std::string dir = testing::TempDir() + "/plain";
  fs::create_directories(dir);
  std::ofstream(dir + "/notes.txt") << "kept\n";
  std::string v = testing::Virtual(dir);
  auto refused = Make(v, "x", false, "", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Status, 400);
  EXPECT_EQ(refused.error().Message, v + " isn't a git repository");
  EXPECT_FALSE(fs::exists(dir + "/.git"));

  // No identity anywhere: the first commit takes the fallback one.
  testing::SetGlobalConfig("[user]\n\tuseConfigOnly = true\n[init]\n\tdefaultBranch = main\n");
  auto made = Make(v, "x", true, "", "");
  ASSERT_TRUE(made) << made.error().Message;
  EXPECT_EQ(Sh(dir, "git rev-list --count HEAD"), "1\n");
  EXPECT_EQ(Sh(dir, "git log -1 --format=%an:%s"), "Tandrel:Initial commit\n");
  EXPECT_EQ(Sh(dir, "git ls-files"), "notes.txt\n");
  EXPECT_EQ(made->Base, "main");
}

TEST_F(Lifecycle, MakeInARepositoryWithoutCommitsMakesAnEmptyOne) {
  std::string dir = testing::TempDir() + "/empty";
  fs::create_directories(dir);
  Sh(dir, "git init -q -b main");
  auto made = Make(testing::Virtual(dir), "y", false, "", "");
  ASSERT_TRUE(made) << made.error().Message;
  EXPECT_EQ(Sh(dir, "git log --format=%s"), "Initial commit\n");
}

TEST_F(Lifecycle, MakeFromAStartPoint) {
  std::string r = repo();
  std::string v = testing::Virtual(r);
  std::string firstCommit = Sh(r, "git rev-parse HEAD");
  testing::Commit(r, "file.txt", "two");
  Sh(r, "git branch older " + std::string(base::TrimSpace(firstCommit)));

  auto made = Make(v, "from older", false, "older", "");
  ASSERT_TRUE(made) << made.error().Message;
  EXPECT_EQ(made->Base, "older");
  EXPECT_EQ(Sh(Real(made->Path), "git rev-parse HEAD"), firstCommit);

  for (std::string_view from : {"-x", "nope", "main:file.txt"}) {
    auto bad = Make(v, "z", false, from, "");
    ASSERT_FALSE(bad) << from;
    EXPECT_EQ(bad.error().Status, 400);
    EXPECT_EQ(bad.error().Message, "No branch or commit “" + std::string(from) + "” to start from");
  }
}

TEST_F(Lifecycle, MakeOnADetachedHeadStartsFromTheShortCommit) {
  std::string r = repo();
  testing::Commit(r, "file.txt", "two");
  Sh(r, "git checkout -q --detach HEAD~1");
  auto made = Make(testing::Virtual(r), "d", false, "", "");
  ASSERT_TRUE(made) << made.error().Message;
  EXPECT_EQ(made->Base + "\n", Sh(r, "git rev-parse --short HEAD"));
}

TEST_F(Lifecycle, MakeFromAWorktreeRecordsTheMainCheckoutAsRoot) {
  std::string r = repo();
  auto first = Make(testing::Virtual(r), "one", false, "", "");
  ASSERT_TRUE(first);
  auto nested = Make(first->Path, "two", false, "", "");
  ASSERT_TRUE(nested) << nested.error().Message;
  EXPECT_EQ(nested->Root, testing::Virtual(r));
  EXPECT_EQ(nested->Base, "wt/one");
}

TEST_F(Lifecycle, MakeCopiesTheListedUntrackedFilesOnly) {
  std::string r = repo();
  std::string outside = testing::TempDir();
  std::ofstream(outside + "/secret") << "outside\n";
  fs::create_directories(r + "/config/deep");
  std::ofstream(r + "/.env") << "TOKEN=1\n";
  std::ofstream(r + "/config/deep/local.json") << "{}\n";
  std::ofstream(r + "/.worktreeinclude")
      << ".env\r\n# a comment\n\nconfig/deep\nmissing.txt\nfile.txt\n../" +
             fs::path(outside).filename().string() + "/secret\n" + outside + "/secret\n";
  Sh(r, "git add .worktreeinclude && git commit -q -m include && echo changed > file.txt");

  auto made = Make(testing::Virtual(r), "inc", false, "", "");
  ASSERT_TRUE(made) << made.error().Message;
  std::string p = Real(made->Path);
  EXPECT_EQ(read(p + "/.env"), "TOKEN=1\n");
  EXPECT_EQ(read(p + "/config/deep/local.json"), "{}\n");
  EXPECT_EQ(read(p + "/file.txt"), "one\n") << "a file the checkout has is not overwritten";
  EXPECT_FALSE(fs::exists(p + "/missing.txt"));
  EXPECT_FALSE(fs::exists(p + "/secret"));
  EXPECT_FALSE(fs::exists(fs::path(p).parent_path() / fs::path(outside).filename() / "secret"));
  EXPECT_EQ(Sh(p, "ls -A | sort | tr '\\n' ' '"), ".env .git .worktreeinclude config file.txt ");
}

TEST_F(Lifecycle, RemoveTakesOnlyTheNamedSessionBranch) {
  std::string r = repo();
  std::string v = testing::Virtual(r);
  auto fix = Make(v, "fix", false, "", "a");
  auto fix2 = Make(v, "fix", false, "", "b");
  ASSERT_TRUE(fix && fix2);
  std::ofstream(Real(fix->Path) + "/scratch") << "uncommitted\n";

  Remove(v, "wt/fix");
  EXPECT_FALSE(fs::exists(Real(fix->Path)));
  EXPECT_TRUE(fs::exists(Real(fix2->Path)));
  EXPECT_EQ(Sh(r, "git branch --format='%(refname:short)' | sort | tr '\\n' ' '"),
            "main wt/fix-2 ");
  EXPECT_EQ(read(worktrees(r) + "/.registry"), RegistryLine("wt/fix-2", "main", "fix", "b"));

  // Neither the user's own branches nor names git could misread are ever touched.
  Sh(r, "git branch keep && git branch 'wt/x..y' 2>/dev/null || true");
  for (std::string_view branch : {"main", "keep", "wt/x..y", "-D"}) Remove(v, branch);
  EXPECT_EQ(Sh(r, "git branch --format='%(refname:short)' | sort | tr '\\n' ' '"),
            "keep main wt/fix-2 ");
  EXPECT_TRUE(fs::exists(Real(fix2->Path)));
}

TEST_F(Lifecycle, FolderStateOfEachKindOfFolder) {
  std::string plain = testing::TempDir();
  EXPECT_EQ(base::WriteJSON(base::ToJson(FolderState(testing::Virtual(plain)))),
            R"({"kind":"notRepo","repo":false,"branches":[],"includes":[]})");
  Sh(plain, "git init -q");
  EXPECT_EQ(FolderState(testing::Virtual(plain)).Kind, "noCommits");

  std::string r = repo();
  Sh(r,
     "mkdir -p sub && git branch older && printf '.env\\r\\n#x\\nnode_modules\\n' > "
     ".worktreeinclude && sleep 1 && git checkout -q -b newest && "
     "git commit -q --allow-empty -m newer");
  ASSERT_TRUE(Make(testing::Virtual(r), "hidden", false, "", ""));
  GitState st = FolderState(testing::Virtual(r + "/sub"));
  EXPECT_EQ(st.Kind, "repo");
  EXPECT_TRUE(st.Repo);
  EXPECT_EQ(st.Branch, "newest");
  ASSERT_EQ(st.Branches.size(), 3u);
  EXPECT_EQ(st.Branches[0], "newest") << "most recently committed first, no wt/ branches";
  EXPECT_EQ(st.Includes, (std::vector<std::string>{".env", "node_modules"}));

  Sh(r, "git checkout -q --detach");
  EXPECT_FALSE(FolderState(testing::Virtual(r)).Branch) << "a detached HEAD has no branch";
}

}  // namespace
}  // namespace halvorn::worktrees

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "worktrees/gitrepo_test.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

namespace fs = std::filesystem;
using testing::Sh;

class Merge : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetGlobalConfig();
    root_ = testing::NewRepo();
    v_ = testing::Virtual(root_);
    auto made = Make(v_, "work", false, "", "");
    ASSERT_TRUE(made) << made.error().Message;
    wt_ = *made;
    wtReal_ = Real(wt_.Path);
  }

  Outcome merge(bool squash, std::string_view target = "main") {
    return TryMerge(v_, wt_.Branch, target, wt_.Path, squash);
  }
  bool landed(bool squash, std::string_view target = "main") {
    return Landed(v_, wt_.Branch, target, squash);
  }

  std::string root_, v_, wtReal_;
  Worktree wt_;
};

TEST_F(Merge, CleanMergeLandsInTheTargetCheckout) {
  testing::Commit(wtReal_, "new.txt", "feature");
  EXPECT_FALSE(landed(false));
  EXPECT_EQ(merge(false), Outcome::Merged);
  EXPECT_EQ(Sh(root_, "cat new.txt"), "feature\n");
  EXPECT_TRUE(landed(false));
}

TEST_F(Merge, SquashMergeCommitsOnceAndLandsByTree) {
  testing::Commit(wtReal_, "new.txt", "one");
  testing::Commit(wtReal_, "new.txt", "two");
  EXPECT_FALSE(landed(true));
  EXPECT_EQ(merge(true), Outcome::Merged);
  EXPECT_EQ(Sh(root_, "git log -1 --format=%s"), "Squash-merge " + wt_.Branch + "\n");
  EXPECT_EQ(Sh(root_, "git rev-list --count HEAD"), "2\n");
  EXPECT_TRUE(landed(true)) << "identical trees";
  EXPECT_FALSE(landed(false)) << "the branch is not an ancestor of a squash commit";
}

TEST_F(Merge, LandedNeverAnswersYesWhenGitCannotCompare) {
  EXPECT_FALSE(landed(true, "no-such-target"));
  EXPECT_FALSE(landed(false, "no-such-target"));
  EXPECT_FALSE(Landed(v_, "--all", "main", true));
  EXPECT_FALSE(Landed(v_, wt_.Branch, "a..b", false));
}

TEST_F(Merge, UncommittedWorkIsDirty) {
  testing::Commit(wtReal_, "new.txt", "feature");
  std::ofstream(wtReal_ + "/untracked") << "x\n";
  EXPECT_EQ(merge(false), Outcome::Dirty);
  EXPECT_FALSE(fs::exists(root_ + "/new.txt"));
}

TEST_F(Merge, DirtyAndTipFollowTheWorktree) {
  EXPECT_FALSE(Dirty(wt_.Path)) << "a fresh worktree";
  auto before = Tip(v_, wt_.Branch);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before + "\n", Sh(root_, "git rev-parse main")) << "made from main's tip";

  std::ofstream(wtReal_ + "/untracked") << "x\n";
  EXPECT_TRUE(Dirty(wt_.Path)) << "an untracked file";
  fs::remove(wtReal_ + "/untracked");
  std::ofstream(wtReal_ + "/file.txt", std::ios::app) << "edit\n";
  EXPECT_TRUE(Dirty(wt_.Path)) << "an uncommitted edit";
  Sh(wtReal_, "git commit -q -am edit");
  EXPECT_FALSE(Dirty(wt_.Path));
  auto after = Tip(v_, wt_.Branch);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);

  EXPECT_FALSE(Dirty(testing::Virtual(root_ + "/nowhere"))) << "nothing there to lose";
  std::string plain = testing::TempDir();
  EXPECT_TRUE(Dirty(testing::Virtual(plain))) << "git cannot answer outside a repository";
  EXPECT_FALSE(Tip(v_, "no-such-branch"));
  EXPECT_FALSE(Tip(v_, "--all"));
}

TEST_F(Merge, ChangesInsideAnInitialisedSubmoduleAreDirty) {
  std::string sub = testing::NewRepo();
  Sh(wtReal_, "git -c protocol.file.allow=always submodule -q add '" + sub +
                  "' 'lib dir' && git commit -q -m sub");
  EXPECT_EQ(merge(false), Outcome::Merged) << "a clean submodule merges";
  Sh(root_, "git -c protocol.file.allow=always submodule -q update --init");
  testing::Commit(wtReal_, "new.txt", "more");
  std::ofstream(wtReal_ + "/lib dir/file.txt", std::ios::app) << "edited\n";
  EXPECT_EQ(merge(false), Outcome::Dirty);
}

TEST_F(Merge, ATargetCheckedOutNowhereIsElsewhere) {
  Sh(root_, "git branch other && git checkout -q -b side");
  testing::Commit(wtReal_, "new.txt", "feature");
  EXPECT_EQ(merge(false, "other"), Outcome::Elsewhere);
  EXPECT_EQ(merge(false, "no-such"), Outcome::Elsewhere);
}

TEST_F(Merge, AConflictLeavesTheTargetCheckoutAsItWas) {
  testing::Commit(wtReal_, "file.txt", "theirs");
  testing::Commit(root_, "file.txt", "ours");
  std::string before = Sh(root_, "git rev-parse HEAD");
  for (bool squash : {false, true}) {
    EXPECT_EQ(merge(squash), Outcome::Conflict);
    EXPECT_EQ(Sh(root_, "git status --porcelain"), "") << "squash " << squash;
    EXPECT_EQ(Sh(root_, "git rev-parse HEAD"), before);
    EXPECT_FALSE(fs::exists(root_ + "/.git/MERGE_HEAD"));
  }
  EXPECT_EQ(merge(false, "--force"), Outcome::Conflict);
}

TEST_F(Merge, MergeWithoutAnIdentityUsesTheFallback) {
  testing::Commit(wtReal_, "new.txt", "feature");
  testing::Commit(root_, "other.txt", "diverge");
  testing::SetGlobalConfig("[user]\n\tuseConfigOnly = true\n");
  EXPECT_EQ(merge(false), Outcome::Merged);
  EXPECT_EQ(Sh(root_, "git log -1 --format=%cn"), "Tandrel\n");
}

TEST_F(Merge, ProbeCountsAgainstTheParentAndTheMainBranch) {
  testing::Commit(wtReal_, "a.txt", "one");
  testing::Commit(wtReal_, "a.txt", "two");
  testing::Commit(root_, "file.txt", "parent moved");
  std::ofstream(wtReal_ + "/u1") << "x";
  std::ofstream(wtReal_ + "/u2") << "x";
  std::ofstream(wtReal_ + "/a.txt", std::ios::app) << "edit\n";
  auto p = ProbeBranch(wt_.Path, "main");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Probe{2, 1, 3, v_, "main"}));
  auto implied = ProbeBranch(wt_.Path, "");
  ASSERT_TRUE(implied);
  EXPECT_EQ(implied->Parent, "main") << "the main worktree's branch";
  EXPECT_EQ(implied->Ahead, 2);

  EXPECT_FALSE(ProbeBranch(testing::Virtual(root_ + "/nowhere"), "main"));
  EXPECT_FALSE(ProbeBranch(wt_.Path, "main..HEAD")) << "a parent git could read as a range";
  EXPECT_FALSE(ProbeBranch(wt_.Path, "--all"));
}

// The test's own git commands in the hostile repository, with every program switched off.
constexpr std::string_view kQuietGit =
    "git -c core.hooksPath=/dev/null -c core.fsmonitor=false -c commit.gpgsign=false "
    "-c filter.f.clean=cat -c filter.f.smudge=cat -c filter.p.process= -c filter.p.required=false ";

// A repository whose own configuration names programs: none may run in any script.
TEST_F(Merge, RepositoryChosenProgramsNeverRun) {
  std::string marks = testing::TempDir();
  auto marker = [&](const std::string& name) {
    std::string path = testing::TempDir() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\ntouch '" << marks << "/" << name << "'\ncat\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  std::string q(kQuietGit);
  Sh(root_,
     "printf '*.txt filter=f merge=m\\n*.p filter=p\\n' > .gitattributes && echo p > a.p && " + q +
         "add -A && " + q + "commit -q -m attributes");
  std::string hooks = testing::TempDir();
  for (std::string hook : {"pre-commit", "commit-msg", "post-commit", "post-checkout", "post-merge",
                           "reference-transaction", "prepare-commit-msg", "pre-merge-commit"}) {
    fs::copy_file(marker(hook), hooks + "/" + hook);
    fs::copy_file(marker("git-" + hook), root_ + "/.git/hooks/" + hook);
  }
  Sh(root_, "git config core.hooksPath '" + hooks + "' && git config core.fsmonitor '" +
                marker("fsmonitor") + "' && git config filter.f.clean '" + marker("clean") +
                "' && git config filter.f.smudge '" + marker("smudge") +
                "' && git config filter.p.process '" + marker("process") +
                "' && git config merge.m.driver '" + marker("driver") + " %O %A %B' && " +
                "git config commit.gpgsign true && git config gpg.program '" + marker("gpg") +
                "' && git config gpg.ssh.program '" + marker("sshsign") + "'");

  auto made = Make(v_, "hostile", false, "", "");
  ASSERT_TRUE(made) << made.error().Message;
  std::string hw = Real(made->Path);
  EXPECT_EQ(Sh(hw, "cat file.txt"), "one\n") << "checked out without the smudge filter";
  Sh(hw, "echo new > new.dat && " + q + "add new.dat && " + q + "commit -q -m mine");
  EXPECT_EQ(TryMerge(v_, made->Branch, "main", made->Path, true), Outcome::Conflict)
      << "the squash commit cannot be signed once the signing program is emptied";
  EXPECT_EQ(TryMerge(v_, made->Branch, "main", made->Path, false), Outcome::Merged)
      << "a fast-forward needs no signature";

  Sh(root_,
     "git config gpg.format ssh && git config user.signingKey '' && "
     "git config gpg.ssh.defaultKeyCommand '" +
         marker("keycommand") + "'");
  Sh(hw, "echo more >> new.dat && " + q + "commit -q -am again");
  EXPECT_EQ(TryMerge(v_, made->Branch, "main", made->Path, true), Outcome::Conflict);
  Sh(hw, "echo theirs >> file.txt && " + q + "commit -q -am theirs");
  Sh(root_, "echo ours >> file.txt && " + q + "commit -q -am ours");
  EXPECT_EQ(TryMerge(v_, made->Branch, "main", made->Path, false), Outcome::Conflict)
      << "an emptied merge driver cannot merge";
  std::ofstream(hw + "/file.txt", std::ios::app) << "dirty\n";
  EXPECT_TRUE(ProbeBranch(made->Path, "main"));
  EXPECT_EQ(TryMerge(v_, made->Branch, "main", made->Path, false), Outcome::Dirty);
  (void)Landed(v_, made->Branch, "main", true);
  (void)FolderState(made->Path);
  Remove(v_, made->Branch);
  EXPECT_FALSE(fs::exists(hw)) << "the worktree is still removed";
  EXPECT_EQ(Sh(marks, "ls -A"), "") << "programs that ran";
}

// What the neutraliser exports for each kind of key, read back from bash.
TEST_F(Merge, NeutraliserOverridesLocalKeysWithGlobalValuesOrHarmlessOnes) {
  testing::SetGlobalConfig(
      "[user]\n\tname = Test\n\temail = t@e\n[filter \"lfs\"]\n\tprocess = git-lfs filter-process"
      "\n\tclean = git-lfs clean -- %f\n[merge \"g\"]\n\tdriver = global-driver\n");
  Sh(root_,
     "git config filter.lfs.process evil && git config filter.solo.process evil && "
     "git config filter.solo.clean evil2 && git config merge.g.driver evil && "
     "git config merge.l.driver evil && git config gpg.program evil && "
     "git config gpg.x509.program evil && git config gpg.ssh.defaultKeyCommand evil");
  std::string out =
      Sh(root_, Neutraliser(ShellQuote(root_)) +
                    "git config --show-scope --get-regexp '^(filter|merge|gpg|core)\\.' | "
                    "grep '^command' | cut -f2- | sort");
  EXPECT_EQ(out,
            "core.fsmonitor false\n"
            "core.hookspath /dev/null\n"
            "filter.lfs.process git-lfs filter-process\n"
            "filter.solo.clean cat\n"
            "filter.solo.process \n"
            "filter.solo.required false\n"
            "gpg.program \n"
            "gpg.ssh.defaultkeycommand \n"
            "gpg.x509.program \n"
            "merge.g.driver global-driver\n"
            "merge.l.driver \n");
}

}  // namespace
}  // namespace halvorn::worktrees

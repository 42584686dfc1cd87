#include <gtest/gtest.h>

#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

TEST(ShellQuote, WrapsInSingleQuotesAndSplicesInnerOnes) {
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("a b"), "'a b'");
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellQuote("$x `y` \"z\""), "'$x `y` \"z\"'");
}

TEST(CheckoutOf, AsksGitInTheFolderOrHere) {
  EXPECT_EQ(CheckoutOf("main", "/r o"),
            "git -C '/r o' worktree list --porcelain | awk -v want='branch refs/heads/main' "
            "'/^worktree /{w=substr($0,10)} $0==want{print w}'");
  EXPECT_TRUE(CheckoutOf("main", "").starts_with("git worktree list --porcelain | "));
}

TEST(MergeScript, RefusedNamesOnlyAnswerConflict) {
  EXPECT_EQ(MergeScript("/r", "wt/a", "--force", "/w", false), "echo conflict");
  EXPECT_EQ(MergeScript("/r", "a..b", "main", "/w", true), "echo conflict");
  EXPECT_NE(MergeScript("/r", "wt/a", "main", "/w", false), "echo conflict");
}

TEST(MergePrompt, AsksTheAgentToFinishTheMerge) {
  EXPECT_EQ(MergePrompt("wt/fix", "main", false, Outcome::Conflict),
            "The user asked to merge this branch ('wt/fix') into 'main'. Merging it straight away "
            "hit a conflict (or the target checkout has uncommitted changes).\n"
            "1. Commit all the intended work on this branch with clear commit messages (leave out "
            "build artifacts and scratch files).\n"
            "2. Then run `git merge --no-edit -- 'wt/fix'` in the checkout of 'main' (`git "
            "worktree list` shows where it is).\n"
            "3. If it conflicts, resolve every conflicted file keeping both sides' intent, stage "
            "the resolutions and complete the merge commit.\n"
            "4. Reply with one line saying what landed in 'main'.\n"
            "If git has no identity configured here, commit with `git -c user.name=Tandrel -c "
            "user.email=tandrel@localhost` rather than stopping to ask.");
}

TEST(MergePrompt, SquashNamesTheTargetsCheckoutAndEachOutcomeItsReason) {
  std::string squash = MergePrompt("wt/x", "dev", true, Outcome::Dirty);
  std::string c =
      "git -C \"$(git worktree list --porcelain | awk -v want='branch refs/heads/dev' "
      "'/^worktree /{w=substr($0,10)} $0==want{print w}')\"";
  EXPECT_NE(
      squash.find("2. Then run `" + c + " merge --squash -- 'wt/x'`, then commit it there: `" + c +
                  " commit -m 'Squash-merge wt/x'`.\n"),
      std::string::npos)
      << squash;
  EXPECT_TRUE(
      squash.starts_with("The user asked to squash-merge this branch ('wt/x') into 'dev'. "
                         "This worktree has uncommitted changes.\n"));
  EXPECT_NE(MergePrompt("wt/x", "dev", false, Outcome::Elsewhere)
                .find("'dev' isn't checked out anywhere, so it can't be merged into directly — "
                      "check it out (in the main checkout, if that is free) first.\n"),
            std::string::npos);
}

TEST(PullRequestPrompt, NamesTheBranchRefAndTheBase) {
  EXPECT_EQ(PullRequestPrompt("wt/a", "main"),
            "Open a pull request for this branch ('wt/a') into 'main':\n"
            "1. Review the changes and commit anything outstanding with clear messages.\n"
            "2. Push the branch: `git push -u -- origin 'refs/heads/wt/a'`.\n"
            "3. Create the PR with `gh pr create --base 'main'` — a concise title, and a body "
            "that explains what changed and why, and how it was tested.\n"
            "4. Reply with the PR's URL.");
}

TEST(IncludeLines, SkipsEmptyAndCommentLinesWithoutTrimming) {
  EXPECT_EQ(IncludeLines(".env\r\n\r\n# notes\n config/local.json\nlast"),
            (std::vector<std::string>{".env", " config/local.json", "last"}));
  EXPECT_TRUE(IncludeLines("").empty());
}

TEST(ConfinedInclude, RefusesAbsoluteLinesAndParentSteps) {
  for (std::string_view ok : {".env", "config/local.json", "a..b/c", "..x", "dir/"}) {
    EXPECT_TRUE(ConfinedInclude(ok)) << ok;
  }
  for (std::string_view bad : {"/etc/passwd", "../secrets", "a/../../b", "a/..", "..", "\\share\\x",
                               "C:\\x", "a\\..\\b"}) {
    EXPECT_FALSE(ConfinedInclude(bad)) << bad;
  }
}

TEST(Registry, LinesHoldFourFieldsAndRemovalKeepsTheOthers) {
  EXPECT_EQ(RegistryLine("wt/a", "main", "fix\nit", "ag\x1fnt"),
            "wt/a\x1f"
            "main\x1f"
            "fix it\x1f"
            "ag nt\n");
  std::string reg = RegistryLine("wt/a", "main", "a", "1") + RegistryLine("wt/b", "main", "b", "2");
  EXPECT_EQ(RegistryWithout(reg, "wt/a"), RegistryLine("wt/b", "main", "b", "2"));
  EXPECT_EQ(RegistryWithout("\n\x1fno-branch\nwt/c\x1fx\n", "wt/z"), "wt/c\x1fx\n");
}

TEST(ParseProbe, ReadsThreeCountsARootAndAParent) {
  auto p = ParseProbe("2 1 3|/r|main\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Probe{2, 1, 3, "/r", "main"}));
  EXPECT_EQ(ParseProbe("x 1 3|/r|")->Ahead, 0) << "a word that is no number counts 0";
  for (std::string_view bad : {"", "1 2|/r|main", "1 2 3 4|/r|m", "1 2 3|/r", "1 2 3|/r|m|x"}) {
    EXPECT_FALSE(ParseProbe(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvorn::worktrees

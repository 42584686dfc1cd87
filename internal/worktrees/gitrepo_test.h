// Real git repositories for the worktree tests, in a private home made before the first test.
#pragma once

#include <string>

namespace halvorn::worktrees::testing {

// The private home that "/home/ubuntu" stands for.
const std::string& Home();
// A fresh empty folder in the home.
std::string TempDir();

// Runs a bash command in `dir`; its standard output, and a test failure when it exits non-zero
// (unless `mayFail`).
std::string Sh(const std::string& dir, const std::string& command, bool mayFail = false);
// Exit code of a bash command in `dir`.
int ShStatus(const std::string& dir, const std::string& command);

// A repository on branch main with one commit of `file.txt`; its real path.
std::string NewRepo();
// Commits a change of `file` in `repo` with `message`.
void Commit(const std::string& repo, const std::string& file, const std::string& message);

// The global git configuration git reads in these tests; replaced by each call.
void SetGlobalConfig(const std::string& text);
// The global configuration every test starts from: an identity and the branch name main.
void ResetGlobalConfig();

// The virtual form of a real path under the home.
std::string Virtual(const std::string& real);

}  // namespace halvorn::worktrees::testing

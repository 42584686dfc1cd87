// What the verb and branch-session tests share: an engine over the in-memory pane host with a
// clock that moves only when typing sleeps, an in-memory git, stand-in agents, and records in
// the shapes the verbs act on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/wholefile.h"
#include "panes/fake_test.h"
#include "paths/paths.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "sessions/sessions.h"
#include "sessions/testdirs_test.h"

namespace halvorn::sessions::testing {

using panes::testing::FakePanes;

inline constexpr const char* kOwner = "AAAAAAAA-0000-4000-8000-000000000001";
inline constexpr const char* kOther = "BBBBBBBB-0000-4000-8000-000000000002";
inline constexpr const char* kRoot = "/home/ubuntu/repo";
inline constexpr const char* kWorktree = "/home/ubuntu/.tandrel/worktrees/repo/feature";

// A repository held in memory: what each git operation answers, and what was asked of it.
struct FakeGit {
  std::mutex mu;
  std::vector<std::string> calls;
  worktrees::Outcome outcome = worktrees::Outcome::Merged;
  bool landed = false;
  bool dirty = false;
  std::optional<std::string> tip = "T0";
  std::optional<worktrees::Probe> probe = worktrees::Probe{1, 0, 2, kRoot, "main"};
  std::function<void()> duringMerge;  // runs inside TryMerge, outside the lock

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  int count(std::string_view prefix) {
    int n = 0;
    for (const auto& c : Calls()) n += c.starts_with(prefix);
    return n;
  }

  GitOps ops() {
    GitOps g;
    g.Make = [this](
                 std::string_view folder, std::string_view name, bool init, std::string_view from,
                 std::string_view agent) -> std::expected<worktrees::Worktree, worktrees::Error> {
      log(fmt::format("make {} {} {} {} {}", folder, name, init, from, agent));
      if (name == "refused") return std::unexpected(worktrees::Error{409, "Branch in use"});
      return worktrees::Worktree{kWorktree, "wt/feature", "main", kRoot};
    };
    g.Remove = [this](std::string_view root, std::string_view branch) {
      log(fmt::format("remove {} {}", root, branch));
    };
    g.TryMerge = [this](std::string_view root, std::string_view branch, std::string_view target,
                        std::string_view worktree, bool squash) {
      log(fmt::format("try-merge {} {} {} {} {}", root, branch, target, worktree, squash));
      std::function<void()> during;
      {
        std::lock_guard lock(mu);
        during = duringMerge;
      }
      if (during) during();
      std::lock_guard lock(mu);
      return outcome;
    };
    g.Landed = [this](std::string_view, std::string_view branch, std::string_view target, bool) {
      log(fmt::format("landed {} {}", branch, target));
      std::lock_guard lock(mu);
      return landed;
    };
    g.ProbeBranch = [this](std::string_view worktree,
                           std::string_view parent) -> std::optional<worktrees::Probe> {
      log(fmt::format("probe {} {}", worktree, parent));
      std::lock_guard lock(mu);
      if (!probe) return std::nullopt;
      return probe;
    };
    g.Tip = [this](std::string_view, std::string_view) {
      log("tip");
      std::lock_guard lock(mu);
      return tip;
    };
    g.Dirty = [this](std::string_view worktree) {
      log(fmt::format("dirty {}", worktree));
      std::lock_guard lock(mu);
      return dirty;
    };
    return g;
  }

  void log(std::string line) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(line));
  }
};

// A clock that moves only when typing sleeps.
struct QuickClock {
  std::mutex mu;
  std::chrono::steady_clock::time_point now{};
  Pacer pacer() {
    return Pacer{[this](typing::Millis d) {
                   std::lock_guard lock(mu);
                   now += d;
                 },
                 [this] {
                   std::lock_guard lock(mu);
                   return now;
                 }};
  }
};

inline std::string slurp(const std::string& path) {
  auto t = base::ReadWholeFile(path);
  return t ? *t : "<missing>";
}

// A verb's body as a caller sends it, decoded as the control route decodes it.
inline VerbBody verbBody(const base::Json& body) { return base::ReadLenient<VerbBody>(body); }

// Where the stand-in agent of `tool` is installed.
inline std::string agentPath(const std::string& tool) { return HomeDir() + "/.local/bin/" + tool; }

// A claude argument list without the program and its settings and MCP wiring.
inline std::vector<std::string> agentArgs(const std::vector<std::string>& argv) {
  if (argv.size() < 4) return argv;
  return {argv.begin() + 4, argv.end()};
}

class VerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* t : {"claude", "codex", "grok", "kimi", "omp"}) {
      std::filesystem::create_directories(HomeDir() + "/.local/bin");
      std::ofstream(agentPath(t)) << "#!/bin/sh\nexit 0\n";
      std::filesystem::permissions(agentPath(t), std::filesystem::perms::owner_all);
    }
    fresh();
  }
  void TearDown() override {
    if (engine) engine->WaitBackground();
  }

  // A new engine on empty files, with an empty pane host.
  void fresh() {
    if (engine) engine->WaitBackground();
    engine.reset();
    ResetEngineFiles();
    {
      std::lock_guard lock(host.mu);
      host.windows.clear();
      host.created.clear();
      host.calls.clear();
      host.pastes.clear();
      host.keys.clear();
    }
    {
      std::lock_guard lock(git.mu);
      git.calls.clear();
    }
    engine = std::make_unique<Engine>(host.Connector());
    PartsOf(*engine).typist.SetPacer(clock.pacer());
    setGit();
  }
  void setGit() { PartsOf(*engine).branches.SetGit(git.ops()); }

  Session record(const std::string& id = kOwner) {
    Session s;
    s.ID = id;
    s.ProfileID = engine->HostID;
    s.Tool = "claude";
    s.Title = "Claude in home";
    s.Cwd = "/home/ubuntu";
    s.CreatedAt = Now() - std::chrono::hours(2);
    return s;
  }
  Session liveSession(const std::string& id = kOwner) {
    Session s = record(id);
    s.WindowIndex = host.AddWindow("claude", HomeDir(), {{"@tandrel_session", id}}).Index;
    engine->Put(s);
    return s;
  }
  Session endedSession(const std::string& id = kOwner) {
    Session s = record(id);
    s.EndedAt = Now() - std::chrono::hours(1);
    s.AgentAlive = false;
    engine->Put(s);
    return s;
  }
  Session branchSession(const std::string& branch = "wt/feature", const std::string& id = kOwner) {
    Session s = record(id);
    s.Cwd = kWorktree;
    s.WindowIndex = host.AddWindow("claude", HomeDir(), {{"@tandrel_session", id}}).Index;
    s.WorktreeBranch = branch;
    s.BranchParent = "main";
    s.BranchRoot = kRoot;
    engine->Put(s);
    return s;
  }

  FakePanes host;
  FakeGit git;
  QuickClock clock;
  std::unique_ptr<Engine> engine;
};

}  // namespace halvorn::sessions::testing

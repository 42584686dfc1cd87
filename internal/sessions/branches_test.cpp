#include <filesystem>

#include "sessions/bodies.h"
#include "sessions/parts.h"
#include "sessions/verbs.h"
#include "sessions/verbs_test.h"

namespace halvorn::sessions {
namespace {

namespace fs = std::filesystem;
using namespace testing;

base::Json body(std::string_view json) { return base::ParseJSON(json); }

const std::string kKept = "Merged, but the worktree still has uncommitted changes, so it was kept.";
const std::string kTimedOut =
    "The merge hasn't landed after 30 minutes — ask the agent where it stands.";

class BranchTest : public VerbsTest {
 protected:
  // The session's merge as a phase, started `age` ago.
  Session underMerge(std::string phase, std::chrono::minutes age = std::chrono::minutes(1),
                     bool removeAfter = true) {
    Session s = branchSession();
    BranchMerge m;
    m.Target = "main";
    m.RemoveAfter = removeAfter;
    m.StartedAt = Now() - age;
    m.Phase = std::move(phase);
    s.BranchMerge = m;
    engine->Put(s);
    return s;
  }
  std::string phase(const std::string& id = kOwner) {
    auto s = engine->Session(id);
    return s && s->BranchMerge ? s->BranchMerge->Phase : "<none>";
  }
  void set(std::function<void(FakeGit&)> f) {
    std::lock_guard lock(git.mu);
    f(git);
  }
};

TEST(MergeTarget, IntoThenTheCurrentMergeThenTheParentThenMain) {
  Session s;
  struct Case {
    std::string into;
    std::optional<std::string> current, parent;
    bool withCurrent;
    std::string want;
  } cases[] = {
      {"release", "cur", "dev", true, "release"},
      {"", "cur", "dev", true, "cur"},
      {"", "cur", "dev", false, "dev"},
      {"", std::nullopt, "dev", true, "dev"},
      {"", std::nullopt, std::nullopt, true, "main"},
  };
  for (const auto& c : cases) {
    s.BranchMerge.reset();
    if (c.current) {
      s.BranchMerge = BranchMerge{};
      s.BranchMerge->Target = *c.current;
    }
    s.BranchParent = c.parent;
    base::Json b = c.into.empty() ? base::Json{{"into", 5}} : base::Json{{"into", c.into}};
    EXPECT_EQ(mergeTarget(s, base::ReadLenient<VerbBody>(b).Into, c.withCurrent), c.want)
        << c.into << " " << c.withCurrent;
  }
}

TEST_F(BranchTest, MergeMovesThroughItsPhases) {
  struct Case {
    std::string name;
    worktrees::Outcome outcome;
    bool removeAfter, dirty;
    std::string phase;
    bool removed;  // worktree removed, window closed, record archived
    std::optional<std::string> detail;
    bool prompted;  // the agent was asked to finish the merge
  } cases[] = {
      {"clean landing", worktrees::Outcome::Merged, true, false, "merged", true, {}, false},
      {"landing kept", worktrees::Outcome::Merged, false, false, "merged", false, {}, false},
      {"uncommitted work kept", worktrees::Outcome::Merged, true, true, "merged", false, kKept,
       false},
      {"dirty", worktrees::Outcome::Dirty, true, false, "conflicts", false, {}, true},
      {"elsewhere", worktrees::Outcome::Elsewhere, true, false, "conflicts", false, {}, true},
      {"conflict", worktrees::Outcome::Conflict, true, false, "conflicts", false, {}, true},
  };
  for (const auto& c : cases) {
    fresh();
    set([&](FakeGit& g) {
      g.calls.clear();
      g.outcome = c.outcome;
      g.dirty = c.dirty;
    });
    Session s = branchSession();
    base::Json b{{"into", "main"}, {"removeAfter", c.removeAfter}, {"squash", true}};
    ASSERT_TRUE(engine->Command(s.ID, "branch-merge", verbBody(b))) << c.name;
    engine->WaitBackground();
    auto after = engine->Session(s.ID);
    EXPECT_EQ(after->BranchMerge->Phase, c.phase) << c.name;
    EXPECT_TRUE(after->BranchMerge->Squash);
    EXPECT_EQ(after->BranchMerge->Detail, c.detail) << c.name;
    EXPECT_EQ(git.count("remove "), c.removed ? 1 : 0) << c.name;
    EXPECT_EQ(host.windows.empty(), c.removed) << c.name;
    EXPECT_EQ(after->ArchivedAt.has_value(), c.removed) << c.name;
    EXPECT_EQ(after->FolderMissing.value_or(false), c.removed) << c.name;
    EXPECT_EQ(after->WindowIndex.has_value(), !c.removed) << c.name;
    EXPECT_EQ(git.count("try-merge /home/ubuntu/repo wt/feature main " + std::string(kWorktree) +
                        " true"),
              1)
        << c.name;
    ASSERT_EQ(host.pastes.size(), c.prompted ? 1u : 0u) << c.name;
    if (c.prompted) {
      EXPECT_EQ(host.pastes[0].second,
                worktrees::MergePrompt("wt/feature", "main", true, c.outcome));
    }
  }
}

TEST_F(BranchTest, RequestThenMergeTellsTheAskingSession) {
  Session asker = liveSession(kOther);
  Session s = branchSession();
  ASSERT_TRUE(engine->Command(s.ID, "branch-request",
                              verbBody(base::Json{{"askedBy", base::ToLowerASCII(kOther)}})));
  EXPECT_EQ(phase(), "requested");
  EXPECT_EQ(engine->Session(s.ID)->BranchMerge->AskedBy, kOther);
  EXPECT_TRUE(engine->Session(s.ID)->BranchMerge->RemoveAfter);
  ASSERT_TRUE(engine->Command(s.ID, "branch-merge", verbBody(base::Json::object())));
  engine->WaitBackground();
  EXPECT_EQ(phase(), "merged");
  ASSERT_EQ(host.pastes.size(), 1u);
  EXPECT_EQ(host.pastes[0].first, *asker.WindowIndex);
  EXPECT_EQ(host.pastes[0].second,
            "'wt/feature' (session “Claude in home”) is merged into 'main'.");
}

TEST_F(BranchTest, AMergeAskedForByTheSessionItselfSendsNoMessage) {
  Session s = branchSession();
  ASSERT_TRUE(engine->Command(s.ID, "branch-request", verbBody(base::Json{{"askedBy", kOwner}})));
  ASSERT_TRUE(engine->Command(s.ID, "branch-merge", verbBody(body(R"({"removeAfter":false})"))));
  engine->WaitBackground();
  EXPECT_EQ(phase(), "merged");
  EXPECT_TRUE(host.pastes.empty());
}

TEST_F(BranchTest, DeclineClearsOnlyARequestAndTellsTheAsker) {
  Session asker = liveSession(kOther);
  Session s = branchSession();
  ASSERT_TRUE(engine->Command(s.ID, "branch-decline", verbBody(base::Json::object())));
  engine->WaitBackground();
  EXPECT_TRUE(host.pastes.empty()) << "nothing to decline";

  ASSERT_TRUE(engine->Command(s.ID, "branch-request",
                              verbBody(body(R"({"into":"dev","askedBy":"nobody"})"))));
  EXPECT_FALSE(engine->Session(s.ID)->BranchMerge->AskedBy) << "not an id";
  ASSERT_TRUE(engine->Command(s.ID, "branch-request",
                              verbBody(base::Json{{"into", "dev"}, {"askedBy", kOther}})));
  ASSERT_TRUE(engine->Command(s.ID, "branch-decline", verbBody(base::Json::object())));
  engine->WaitBackground();
  EXPECT_FALSE(engine->Session(s.ID)->BranchMerge);
  ASSERT_EQ(host.pastes.size(), 1u);
  EXPECT_EQ(host.pastes[0].first, *asker.WindowIndex);
  EXPECT_EQ(host.pastes[0].second,
            "The user declined merging 'wt/feature' into 'dev' for now. Don't ask again unless "
            "they bring it up.");

  ASSERT_TRUE(
      engine->Command(s.ID, "branch-request",
                      verbBody(body(R"({"askedBy":"CCCCCCCC-0000-4000-8000-000000000003"})"))));
  ASSERT_TRUE(engine->Command(s.ID, "branch-decline", verbBody(base::Json::object())));
  engine->WaitBackground();
  ASSERT_EQ(host.pastes.size(), 2u);
  EXPECT_EQ(host.pastes[1].first, *s.WindowIndex) << "an asker that is gone: the session itself";
}

TEST_F(BranchTest, ARequestWaitsWhileAMergeIsUnderWay) {
  for (const char* p : {"merging", "conflicts"}) {
    fresh();
    Session s = underMerge(p);
    auto r = engine->Command(s.ID, "branch-request", verbBody(base::Json::object()));
    ASSERT_FALSE(r);
    EXPECT_EQ(Error::From(r.error())->Message, "a merge is already under way");
  }
  for (const char* p : {"merged", "failed", "requested"}) {
    fresh();
    Session s = underMerge(p);
    EXPECT_TRUE(engine->Command(s.ID, "branch-request", verbBody(base::Json::object()))) << p;
  }
}

TEST_F(BranchTest, TheWatchBelievesALandingOnlyWithCommitsOfTheBranchsOwn) {
  struct Case {
    std::string name;
    int64_t own;
    bool tipMoves, running;
    std::string want;
  } cases[] = {
      {"nothing of its own", 0, false, false, "conflicts"},
      {"commits of its own", 2, false, false, "merged"},
      {"new commits since", 0, true, false, "merged"},
      {"its merge still runs", 2, false, true, "conflicts"},
  };
  for (const auto& c : cases) {
    fresh();  // as after a restart: the first tick takes the facts
    set([&](FakeGit& g) {
      g.landed = true;
      g.tip = "T0";
      g.probe->Ahead = c.own;
    });
    Session s = underMerge("conflicts");
    if (c.running) PartsOf(*engine).branches.MergeStarting(s.ID);
    PartsOf(*engine).branches.Tick(1);
    if (c.tipMoves) {
      EXPECT_EQ(phase(), "conflicts") << c.name << ": the first tick only learns the tip";
      set([](FakeGit& g) { g.tip = "T1"; });
      PartsOf(*engine).branches.Tick(2);
    }
    engine->WaitBackground();
    EXPECT_EQ(phase(), c.want) << c.name;
    EXPECT_EQ(git.count("probe " + std::string(kWorktree) + " main"), c.running ? 0 : 1)
        << c.name << ": the facts are taken once, against the target";
  }
}

TEST_F(BranchTest, TheWatchFailsAMergeAfterThirtyMinutesAndLeavesRequestsAlone) {
  set([](FakeGit& g) { g.landed = false; });
  Session s = underMerge("merging", std::chrono::minutes(31));
  PartsOf(*engine).branches.Tick(1);
  EXPECT_EQ(phase(), "failed");
  EXPECT_EQ(engine->Session(s.ID)->BranchMerge->Detail, kTimedOut);

  fresh();
  set([](FakeGit& g) {
    g.landed = true;
    g.probe->Ahead = 3;
  });
  underMerge("requested", std::chrono::minutes(90));
  for (int tick = 1; tick <= 4; ++tick) PartsOf(*engine).branches.Tick(tick);
  EXPECT_EQ(phase(), "requested");
  EXPECT_EQ(git.count("landed"), 0);
}

TEST_F(BranchTest, ProbesEveryFourthTickAndWritesOnlyChangedCounts) {
  Session s = branchSession();
  s.BranchParent.reset();
  s.BranchRoot = kRoot;
  engine->Put(s);
  set([](FakeGit& g) { g.calls.clear(); });
  for (int tick = 1; tick <= 3; ++tick) PartsOf(*engine).branches.Tick(tick);
  EXPECT_EQ(git.count("probe"), 0);
  PartsOf(*engine).branches.Tick(4);
  EXPECT_EQ(git.Calls(), std::vector<std::string>{"probe " + std::string(kWorktree) + " "});
  auto after = engine->Session(s.ID);
  ASSERT_TRUE(after->BranchInfo);
  EXPECT_EQ(after->BranchInfo->Ahead, 1);
  EXPECT_EQ(after->BranchInfo->Changed, 2);
  EXPECT_EQ(after->BranchParent, "main") << "filled from the probe";

  std::ofstream(paths::SessionsFile()) << "sentinel";
  PartsOf(*engine).branches.Tick(8);
  EXPECT_EQ(slurp(paths::SessionsFile()), "sentinel") << "the same counts write nothing";
  set([](FakeGit& g) { g.probe->Behind = 4; });
  PartsOf(*engine).branches.Tick(12);
  EXPECT_EQ(engine->Session(s.ID)->BranchInfo->Behind, 4);
  EXPECT_NE(slurp(paths::SessionsFile()), "sentinel");
}

TEST_F(BranchTest, AFolderDeletedByHandStopsTheProbes) {
  set([](FakeGit& g) { g.probe.reset(); });
  Session s = branchSession();
  const std::string real = HomeDir() + "/.tandrel/worktrees/repo/feature";
  fs::create_directories(real);
  PartsOf(*engine).branches.Tick(4);
  EXPECT_FALSE(engine->Session(s.ID)->FolderMissing) << "git failed, the folder is there";
  fs::remove_all(real);
  PartsOf(*engine).branches.Tick(8);
  EXPECT_EQ(engine->Session(s.ID)->FolderMissing, true);
  set([](FakeGit& g) { g.calls.clear(); });
  PartsOf(*engine).branches.Tick(12);
  EXPECT_EQ(git.count("probe"), 0);
}

TEST_F(BranchTest, DeletedAndPlainSessionsAreNeverTouched) {
  Session plain = liveSession(kOther);
  Session s = underMerge("conflicts");
  s.DeletedAt = Now();
  engine->Put(s);
  set([](FakeGit& g) { g.calls.clear(); });
  for (int tick = 1; tick <= 4; ++tick) PartsOf(*engine).branches.Tick(tick);
  EXPECT_TRUE(git.Calls().empty());
}

TEST_F(BranchTest, WorktreeVerbNamesTheBranchAndStartsTheSession) {
  struct Case {
    std::string body, name;
    std::string tool;
  } cases[] = {
      {R"({"name":"  My branch "})", "My branch", "claude"},
      {R"({"message":"one two\tthree  four five six seven","tool":"codex"})",
       "one two three four five six", "codex"},
      {R"({"message":"   ","name":5})", "branch", "claude"},
  };
  for (const auto& c : cases) {
    fresh();
    set([](FakeGit& g) { g.calls.clear(); });
    Session parent = liveSession(kOther);
    auto r = engine->Command(parent.ID, "worktree", verbBody(body(c.body)));
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ((*r)["ok"], true);
    const std::string id = (*r)["id"];
    EXPECT_EQ((*r)["window"], 1);
    EXPECT_EQ(git.count("make /home/ubuntu " + c.name + " false  " + c.tool), 1) << c.body;
    auto s = engine->Session(id);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Title, c.name);
    EXPECT_EQ(s->Tool, c.tool);
    EXPECT_EQ(s->Cwd, kWorktree);
    EXPECT_EQ(s->WorktreeOf, kOther);
    EXPECT_EQ(s->WorktreeBranch, "wt/feature");
    EXPECT_EQ(s->BranchParent, "main");
    EXPECT_EQ(s->BranchRoot, kRoot);
    EXPECT_EQ(s->UserTitled, true);
    const auto& opts = host.created.back().Options;
    EXPECT_EQ(opts.at("@worktree"), "wt/feature");
    EXPECT_EQ(opts.at("@parent_branch"), "main");
    EXPECT_EQ(opts.at("@root_repo"), kRoot);
    EXPECT_EQ(opts.at("@tandrel_session"), id);
  }
  fresh();
  Session parent = liveSession(kOther);
  for (auto [b, status, text] : {std::tuple{R"({"name":"refused"})", 409, "Branch in use"},
                                 std::tuple{R"({"tool":"vim"})", 400, "unknown agent vim"}}) {
    auto r = engine->Command(parent.ID, "worktree", verbBody(body(b)));
    ASSERT_FALSE(r);
    EXPECT_EQ(Error::From(r.error())->Status, status);
    EXPECT_EQ(Error::From(r.error())->Message, text);
  }
}

TEST_F(BranchTest, OpenBranchOpensOnlyWorktreeFolders) {
  fs::create_directories(HomeDir() + "/.tandrel/worktrees/repo/x");
  fs::create_directories(HomeDir() + "/elsewhere");
  for (const char* folder :
       {"/home/ubuntu/elsewhere", "/home/ubuntu/.tandrel/worktrees/../../elsewhere",
        "/home/ubuntu/.tandrel/worktrees/repo/../../../elsewhere",
        "/home/ubuntu/.tandrel/worktrees/./repo/x", "/home/ubuntu/.tandrel/worktrees"}) {
    auto r = engine->OpenBranch({.Dir = folder, .Branch = "wt/x", .Tool = "claude"});
    ASSERT_FALSE(r) << folder;
    EXPECT_EQ(Error::From(r.error())->Status, 400);
    EXPECT_EQ(Error::From(r.error())->Message, "Not a Tandrel worktree") << folder;
  }
  EXPECT_TRUE(host.created.empty());

  auto r = engine->OpenBranch({.Dir = "/home/ubuntu/.tandrel/worktrees/repo/x",
                               .Branch = "wt/x",
                               .Root = kRoot,
                               .Tool = "claude"});
  ASSERT_TRUE(r) << r.error().Message();
  auto s = engine->Session(r->ID);
  EXPECT_EQ(s->Title, "wt/x") << "the branch names it";
  EXPECT_EQ(s->WorktreeBranch, "wt/x");
  EXPECT_FALSE(s->BranchParent);
  EXPECT_EQ(s->BranchRoot, kRoot);
  EXPECT_EQ(host.Option(r->Window, "@display"), "wt/x");
  EXPECT_EQ(host.Option(r->Window, "@worktree"), "wt/x");
  EXPECT_EQ(host.Option(r->Window, "@parent_branch"), "");
}

TEST_F(BranchTest, DiscardRemovesTheSessionsWorktreeOrALeftBehindOne) {
  Session s = branchSession();
  engine->DiscardWorktree(
      {.Root = kRoot, .Branch = "wt/feature", .Session = base::ToLowerASCII(kOwner)});
  engine->WaitBackground();
  EXPECT_TRUE(engine->Session(s.ID)->DeletedAt);
  EXPECT_TRUE(host.windows.empty());
  EXPECT_EQ(git.count("remove /home/ubuntu/repo wt/feature"), 1);

  set([](FakeGit& g) { g.calls.clear(); });
  engine->DiscardWorktree({.Root = kRoot, .Branch = "wt/left", .Session = kOther});
  engine->DiscardWorktree({.Root = kRoot, .Branch = "feature"});
  engine->DiscardWorktree({.Branch = "wt/left"});
  EXPECT_EQ(git.Calls(), std::vector<std::string>{"remove /home/ubuntu/repo wt/left"});
}

}  // namespace
}  // namespace halvorn::sessions

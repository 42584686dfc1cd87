// Runs arbitrary verbs with arbitrary bodies on an engine over an in-memory pane host and an
// in-memory git: every answer is a reply object or an engine error with an HTTP status, and the
// store still decodes afterwards.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/wholefile.h"
#include "panes/fake_test.h"
#include "paths/paths.h"
#include "paths/testroot_test.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "sessions/sessions.h"

namespace {

using namespace halvorn;

constexpr const char* kLive = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kBranch = "BBBBBBBB-0000-4000-8000-000000000002";
constexpr const char* kEnded = "CCCCCCCC-0000-4000-8000-000000000003";

struct World {
  std::string root;
  panes::testing::FakePanes host;
  std::unique_ptr<sessions::Engine> engine;
  std::atomic<int64_t> nowMillis{0};  // moved only by typing's sleeps, from any task
};

World* world = nullptr;

void removeRoot() { std::filesystem::remove_all(world->root); }

sessions::GitOps memoryGit() {
  sessions::GitOps g;
  g.Make = [](std::string_view, std::string_view, bool, std::string_view,
              std::string_view) -> std::expected<worktrees::Worktree, worktrees::Error> {
    return worktrees::Worktree{"/home/ubuntu/.tandrel/worktrees/r/x", "wt/x", "main",
                               "/home/ubuntu/r"};
  };
  g.Remove = [](std::string_view, std::string_view) {};
  g.TryMerge = [](std::string_view, std::string_view, std::string_view, std::string_view, bool) {
    return worktrees::Outcome::Dirty;
  };
  g.Landed = [](std::string_view, std::string_view, std::string_view, bool) { return true; };
  g.ProbeBranch = [](std::string_view, std::string_view) {
    return std::optional<worktrees::Probe>(worktrees::Probe{1, 2, 3, "/home/ubuntu/r", "main"});
  };
  g.Tip = [](std::string_view, std::string_view) { return std::optional<std::string>("T"); };
  g.Dirty = [](std::string_view) { return false; };
  return g;
}

sessions::Session record(const char* id) {
  sessions::Session s;
  s.ID = id;
  s.Tool = "claude";
  s.Title = "t";
  s.Cwd = "/home/ubuntu";
  s.CreatedAt = sessions::Now();
  return s;
}

// The three records every input starts from: live, a live branch session, and an ended one.
void reset() {
  {
    std::lock_guard lock(world->host.mu);
    world->host.windows.clear();
    world->host.created.clear();
    world->host.calls.clear();
    world->host.pastes.clear();
    world->host.keys.clear();
  }
  sessions::Session live = record(kLive);
  live.WindowIndex =
      world->host.AddWindow("claude", world->root + "/home", {{"@tandrel_session", kLive}}).Index;
  sessions::Session branch = record(kBranch);
  branch.WindowIndex =
      world->host.AddWindow("claude", world->root + "/home", {{"@tandrel_session", kBranch}}).Index;
  branch.WorktreeBranch = "wt/x";
  branch.BranchRoot = "/home/ubuntu/r";
  branch.BranchParent = "main";
  sessions::Session ended = record(kEnded);
  ended.EndedAt = sessions::Now();
  for (const auto& s : {live, branch, ended}) world->engine->Put(s);
  // Sessions an earlier input started (worktree, ...) would pile up.
  for (const auto& s : world->engine->Snapshot().Sessions) {
    if (s.ID != kLive && s.ID != kBranch && s.ID != kEnded)
      PartsOf(*world->engine).store.Forget(s.ID);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  auto root = paths::testing::MakeTestRoot("halvorn-verbs-fuzz");
  if (!root) std::abort();
  world->root = *root;
  std::atexit(removeRoot);
  world->engine = std::make_unique<sessions::Engine>(world->host.Connector());
  sessions::Parts& parts = PartsOf(*world->engine);
  parts.branches.SetGit(memoryGit());
  parts.typist.SetPacer(
      sessions::Pacer{[](sessions::typing::Millis d) { world->nowMillis += d.count(); },
                      [] {
                        return std::chrono::steady_clock::time_point(
                            std::chrono::milliseconds(world->nowMillis.load()));
                      }});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  // The first byte picks the session, the verb runs to the first line feed, the body follows.
  const char* ids[] = {kLive, kBranch, kEnded};
  const char* id = ids[static_cast<uint8_t>(input[0]) % 3];
  input.remove_prefix(1);
  size_t cut = input.find('\n');
  std::string verb(input.substr(0, cut));
  base::Json body = base::ParseJSON(cut == std::string_view::npos ? "" : input.substr(cut + 1));
  if (body.is_discarded()) body = base::Json::object();
  reset();
  auto r = world->engine->Command(id, verb, base::ReadLenient<sessions::VerbBody>(body));
  world->engine->WaitBackground();
  if (r && !r->is_object()) __builtin_trap();
  if (!r) {
    auto e = sessions::Error::From(r.error());
    if (!e || e->Status < 400 || e->Status > 599) __builtin_trap();
  }
  auto stored = base::ReadWholeFile(paths::SessionsFile());
  if (stored && !sessions::DecodeSessions(*stored)) __builtin_trap();
  return 0;
}

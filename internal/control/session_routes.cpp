// The session rows: starting agents, folders, branch worktrees, git state, the per-session verbs
// and the pane host's tabs. Each body is decoded here, once, into the record the engine takes.
#include "control/api.h"
#include "control/route_bodies.h"
#include "control/route_handlers.h"
#include "worktrees/worktrees.h"

namespace halvorn::control {
namespace {

Response started(const base::Result<sessions::Engine::Started>& s) {
  if (!s) return fromErr(s.error());
  return Reply({{"ok", true}, {"id", s->ID}, {"window", s->Window}});
}

}  // namespace

Response startRoute(API& api, Request& req, const PathArgs&) {
  return started(api.Engine->Start(base::ReadLenient<sessions::StartBody>(req.Body)));
}

Response foldersRoute(API&, Request& req, const PathArgs&) {
  return Reply({{"folders", sessions::Folders(base::ReadLenient<FoldersBody>(req.Body).Path)}});
}

Response worktreeOpenRoute(API& api, Request& req, const PathArgs&) {
  auto b = base::ReadLenient<sessions::WorktreeOpenBody>(req.Body);
  if (b.Dir.empty() || b.Branch.empty()) return failure(400, "dir and branch required");
  return started(api.Engine->OpenBranch(b));
}

Response worktreeDiscardRoute(API& api, Request& req, const PathArgs&) {
  auto b = base::ReadLenient<sessions::WorktreeDiscardBody>(req.Body);
  if (b.Root.empty() || b.Branch.empty()) return failure(400, "root and branch required");
  api.Engine->DiscardWorktreeLater(b);
  return ok();
}

Response gitStateRoute(API& api, Request& req, const PathArgs&) {
  auto s = api.Engine->Session(base::ReadLenient<GitStateBody>(req.Body).ID);
  if (!s) return failure(404, "No such session");
  return Reply(base::ToJson(worktrees::FolderState(s->Cwd)));
}

Response verbRoute(API& api, Request& req, const PathArgs& args) {
  auto reply =
      api.Engine->Command(args.ID, args.Rest, base::ReadLenient<sessions::VerbBody>(req.Body));
  if (!reply) return fromErr(reply.error());
  return Reply(std::move(*reply));
}

// Failures of the tab actions are the engine's to log, never reported.
Response tabRoute(API& api, Request& req, const PathArgs&) {
  if (auto st = api.Engine->Tab(base::ReadLenient<sessions::TabBody>(req.Body)); !st) {
    return fromErr(st.error());
  }
  return ok();
}

}  // namespace halvorn::control

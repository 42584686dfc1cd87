// The route table: the one place that says which route is which.
#include "control/api.h"
#include "control/route_handlers.h"
#include "control/routes.h"

namespace halvorn::control {
namespace {

constexpr RouteRow kRoutes[] = {
    {"POST", "/agent-sessions/folders", foldersRoute},
    {"POST", "/agent-sessions/git-state", gitStateRoute},
    {"POST", "/agent-sessions/start", startRoute},
    {"POST", "/agent-sessions/worktree-discard", worktreeDiscardRoute},
    {"POST", "/agent-sessions/worktree-open", worktreeOpenRoute},
    {"GET", "/agent-sessions/{id}/transcript", transcriptRoute, BadID::BadRequest},
    // No slash after the id: not a verb path, so the fixed paths above never fit it.
    {"POST", kVerbPath, verbRoute},
    {"GET", "/grid-layout", gridGetRoute},
    {"POST", "/grid-layout", gridPostRoute},
    // The hook handler's, never the daemon verbs': an exact path wins over a pattern.
    {"POST", "/halvorn/hook", hookRoute},
    {kAnyMethod, "/halvorn/{path}", daemonVerbRoute},
    {"GET", "/health", healthRoute},
    {"POST", "/remote/keys", addKeyRoute},
    {"DELETE", "/remote/keys/{key}", removeKeyRoute},
    {"POST", "/sessions/{*}/tab", tabRoute},
    {"GET", "/state", stateRoute},
    {"GET", "/vms", vmsRoute},
    {"POST", "/vms/{*}/exec", execRoute},
    {"POST", "/vms/{*}/file", fileRoute},
    {"POST", "/vms/{*}/screen", screenRoute},
    {"POST", "/vms/{*}/transcript-chunk", chunkRoute},
    {"POST", "/vms/{*}/type", typeRoute},
};
static_assert(Sorted(kRoutes), "keep the routes sorted by path, then method");
static_assert(Unambiguous(kRoutes), "two routes answer the same request");

}  // namespace

Response ok() { return Reply({{"ok", true}}); }

Response failure(int status, std::string_view text) {
  return Reply({{"error", std::string(text)}}, status);
}

Response fromErr(const base::Error& err) {
  auto [status, body] = sessErr(err);
  return Reply(std::move(body), status);
}

Response notAvailable() { return failure(404, "Not available on a native machine"); }

const RouteRow* RouteFor(std::string_view method, std::string_view path) {
  return FindRoute(kRoutes, method, path);
}

}  // namespace halvorn::control

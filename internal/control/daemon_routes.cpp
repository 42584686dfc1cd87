// The daemon's own rows: health, the documents, the grid layout, the SSH server's keys and the
// daemon-level verbs.
#include "control/api.h"
#include "control/route_bodies.h"
#include "control/route_handlers.h"

namespace halvorn::control {

Response healthRoute(API&, Request&, const PathArgs&) {
  return Reply({{"status", "ok"},
                {"service", "tandrel-halvorn"},
                {"debugEnabled", false},
                {"hostOS", kHostOS},
                {"hostAPI", 2}});
}

Response stateRoute(API& api, Request&, const PathArgs&) {
  return RawReply(api.StateBody(), "application/json");
}

Response vmsRoute(API& api, Request&, const PathArgs&) {
  return Reply({{"vms", base::Json::array({api.vmEntry(api.Engine->Snapshot())})}});
}

Response gridGetRoute(API& api, Request&, const PathArgs&) {
  return Reply({{"cells", api.GridCells()}});
}

Response gridPostRoute(API& api, Request& req, const PathArgs&) {
  api.SetGridCells(base::ReadLenient<GridLayoutBody>(req.Body).Cells);
  return ok();
}

namespace {

Response keysReply(const base::Status& st) {
  if (!st) return failure(400, st.error().Message());
  return ok();
}

constexpr std::string_view kNoRemote = "remote access isn't running";

}  // namespace

Response addKeyRoute(API& api, Request& req, const PathArgs&) {
  auto keys = api.AttachedKeys();
  if (!keys) return failure(400, kNoRemote);
  return keysReply(keys->AddAuthorizedKey(base::ReadLenient<KeyBody>(req.Body).Key));
}

Response removeKeyRoute(API& api, Request&, const PathArgs& args) {
  auto keys = api.AttachedKeys();
  if (!keys) return failure(400, kNoRemote);
  return keysReply(keys->RemoveAuthorizedKey(args.ID));
}

Response daemonVerbRoute(API& api, Request& req, const PathArgs& args) {
  auto halvorn = api.AttachedHalvorn();
  if (!halvorn) return failure(404, "Not available");
  auto [status, reply] = halvorn->Handle(args.Rest, req.Body);
  return Reply(std::move(reply), status);
}

}  // namespace halvorn::control

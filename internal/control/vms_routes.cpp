#include "control/vms_routes.h"

#include "control/route_bodies.h"
#include "hostexec/vms/vms.h"

namespace halvorn::control {
namespace {

// Prefix and suffix may share their slash: "/vms/exec" matches.
bool vmsPath(const Request& req, std::string_view suffix) {
  return req.Method == "POST" && req.Path.starts_with("/vms/") && req.Path.ends_with(suffix);
}

}  // namespace

bool isExecRow(const Request& req) { return vmsPath(req, "/exec"); }

bool isInteractive(const base::Json& body) { return base::ReadLenient<ExecBody>(body).Interactive; }

std::optional<Response> execRoute(const Request& req) {
  if (!isExecRow(req) || isInteractive(req.Body)) return std::nullopt;
  auto [status, reply] = hostexec::Run(req.Body);
  return Reply(std::move(reply), status);
}

std::optional<Response> fileRoute(const Request& req) {
  if (!vmsPath(req, "/file")) return std::nullopt;
  bool failed = false;
  Response resp = RawReply(hostexec::FileOpText(base::ReadLenient<FileBody>(req.Body).Op, &failed),
                           "application/json");
  resp.Status = failed ? 409 : 0;
  return resp;
}

}  // namespace halvorn::control

#include "control/api.h"

#include "control/vms_routes.h"

namespace halvorn::control {
namespace {

Response health() {
  return Reply({{"status", "ok"},
                {"service", "tandrel-halvorn"},
                {"debugEnabled", false},
                {"hostOS", kHostOS},
                {"hostAPI", 2}});
}

Response notAvailable() { return Reply({{"error", "Not available on a native machine"}}, 404); }

}  // namespace

Response API::Route(Request& req) {
  if (req.Method == "GET" && req.Path == "/health") return health();
  if (auto r = execRoute(req)) return std::move(*r);
  if (auto r = fileRoute(req)) return std::move(*r);
  return notAvailable();
}

}  // namespace halvorn::control

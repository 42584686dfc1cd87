// The host rows: one-shot and live commands, file operations, typing into windows, transcript
// chunks, screens and hook reports. Each body is decoded here, once.
#include "control/api.h"
#include "control/interactive_route.h"
#include "control/route_bodies.h"
#include "control/route_handlers.h"
#include "hostexec/vms/vms.h"

namespace halvorn::control {

Response execRoute(API& api, Request& req, const PathArgs&) {
  if (base::ReadLenient<ExecBody>(req.Body).Interactive) return interactiveExec(req, api.Panes);
  auto [status, reply] = hostexec::Run(req.Body);
  return Reply(std::move(reply), status);
}

Response fileRoute(API&, Request& req, const PathArgs&) {
  bool failed = false;
  Response resp = RawReply(hostexec::FileOpText(base::ReadLenient<FileBody>(req.Body).Op, &failed),
                           "application/json");
  resp.Status = failed ? 409 : 0;
  return resp;
}

Response typeRoute(API& api, Request& req, const PathArgs&) {
  auto [text, target] = base::ReadLenient<TypeBody>(req.Body);
  if (!text || !target) {
    return Reply({{"typeRoute", true}, {"error", "target and text required"}}, 400);
  }
  return Reply({{"typeRoute", true}, {"output", api.Engine->TypeRoute(*target, *text)}});
}

Response chunkRoute(API& api, Request& req, const PathArgs&) {
  return RawReply(api.Engine->TranscriptChunk(base::ReadLenient<sessions::WindowRef>(req.Body),
                                              base::ReadLenient<sessions::ChunkBody>(req.Body)),
                  "application/octet-stream");
}

Response screenRoute(API& api, Request& req, const PathArgs&) {
  auto screen = api.Engine->ScreenRoute(base::ReadLenient<sessions::ScreenBody>(req.Body));
  if (!screen) return fromErr(screen.error());
  return Reply(std::move(*screen));
}

// The raw body, not the parsed object: a report must be an object whose values all fit.
Response hookRoute(API& api, Request& req, const PathArgs&) {
  auto report = DecodeHookReport(req.Raw);
  if (!report) return failure(400, "bad hook report");
  api.Engine->Hook(*report);
  return ok();
}

}  // namespace halvorn::control

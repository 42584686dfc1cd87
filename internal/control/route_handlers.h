// The handlers of the route table's rows, by the area they answer for, and the replies they
// share. Each gets the request with its path's parameters already taken out.
#pragma once

#include <string_view>

#include "base/error.h"
#include "control/control.h"
#include "control/routes.h"

namespace halvorn::control {

Response ok();
Response failure(int status, std::string_view text);
// A failed engine operation answered by the error rule (sessErr).
Response fromErr(const base::Error& err);
// No row takes the request, or its session id is not one.
Response notAvailable();

// The row of the route table that answers a request; none when no row takes it.
const RouteRow* RouteFor(std::string_view method, std::string_view path);

// The daemon's own: health, documents, the grid layout, SSH keys and the daemon-level verbs.
Response healthRoute(API& api, Request& req, const PathArgs& args);
Response stateRoute(API& api, Request& req, const PathArgs& args);
Response vmsRoute(API& api, Request& req, const PathArgs& args);
Response gridGetRoute(API& api, Request& req, const PathArgs& args);
Response gridPostRoute(API& api, Request& req, const PathArgs& args);
Response addKeyRoute(API& api, Request& req, const PathArgs& args);
Response removeKeyRoute(API& api, Request& req, const PathArgs& args);
Response daemonVerbRoute(API& api, Request& req, const PathArgs& args);

// Sessions: starting, folders, transcripts, worktrees, git state, the verbs and tabs.
Response startRoute(API& api, Request& req, const PathArgs& args);
Response foldersRoute(API& api, Request& req, const PathArgs& args);
Response transcriptRoute(API& api, Request& req, const PathArgs& args);
Response worktreeOpenRoute(API& api, Request& req, const PathArgs& args);
Response worktreeDiscardRoute(API& api, Request& req, const PathArgs& args);
Response gitStateRoute(API& api, Request& req, const PathArgs& args);
Response verbRoute(API& api, Request& req, const PathArgs& args);
Response tabRoute(API& api, Request& req, const PathArgs& args);

// The host: commands, files, typing, transcript chunks, screens and hook reports.
Response execRoute(API& api, Request& req, const PathArgs& args);
Response fileRoute(API& api, Request& req, const PathArgs& args);
Response typeRoute(API& api, Request& req, const PathArgs& args);
Response chunkRoute(API& api, Request& req, const PathArgs& args);
Response screenRoute(API& api, Request& req, const PathArgs& args);
Response hookRoute(API& api, Request& req, const PathArgs& args);

}  // namespace halvorn::control

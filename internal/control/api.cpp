#include "control/api.h"

#include "control/interactive_route.h"
#include "control/route_bodies.h"
#include "control/transcript_route.h"
#include "control/vms_routes.h"
#include "worktrees/worktrees.h"

namespace halvorn::control {
namespace {

Response health() {
  return Reply({{"status", "ok"},
                {"service", "tandrel-halvorn"},
                {"debugEnabled", false},
                {"hostOS", kHostOS},
                {"hostAPI", 2}});
}

Response failure(int status, std::string_view text) {
  return Reply({{"error", std::string(text)}}, status);
}

Response notAvailable() { return failure(404, "Not available on a native machine"); }

Response ok() { return Reply({{"ok", true}}); }

Response fromErr(const base::Error& err) {
  auto [status, body] = sessErr(err);
  return Reply(std::move(body), status);
}

bool is(const Request& req, std::string_view method, std::string_view path) {
  return req.Method == method && req.Path == path;
}

// Prefix and suffix may share their slash: "/sessions/tab" has both.
bool within(const Request& req, std::string_view method, std::string_view prefix,
            std::string_view suffix = "") {
  return req.Method == method && req.Path.starts_with(prefix) && req.Path.ends_with(suffix);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescapeSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::string idSegment(std::string_view path, std::string_view prefix, std::string_view suffix) {
  if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  if (!suffix.empty() && path.ends_with(suffix)) path.remove_suffix(suffix.size());
  auto decoded = unescapeSegment(path);
  return decoded ? *decoded : std::string(path);
}

std::optional<VerbPath> SplitVerbPath(std::string_view path) {
  constexpr std::string_view kPrefix = "/agent-sessions/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string id = sessions::ParseUUID(idSegment(path.substr(0, slash), "", ""));
  if (id.empty()) return std::nullopt;
  return VerbPath{std::move(id), std::string(path.substr(slash + 1))};
}

std::pair<int, base::Json> sessErr(const base::Error& err) {
  if (auto e = sessions::Error::From(err)) return {e->Status, {{"error", e->Message}}};
  return {500, {{"error", err.Message()}}};
}

void API::SetKeys(std::shared_ptr<control::Keys> keys) {
  std::lock_guard lock(remoteMu_);
  keys_ = std::move(keys);
}

void API::SetHalvorn(std::shared_ptr<control::Halvorn> halvorn) {
  std::lock_guard lock(remoteMu_);
  halvorn_ = std::move(halvorn);
}

std::shared_ptr<Keys> API::keys() {
  std::lock_guard lock(remoteMu_);
  return keys_;
}

std::shared_ptr<Halvorn> API::halvorn() {
  std::lock_guard lock(remoteMu_);
  return halvorn_;
}

base::Json API::gridCells() {
  std::lock_guard lock(gridMu_);
  return grid_;
}

uint64_t API::gridGeneration() {
  std::lock_guard lock(gridMu_);
  return gridGeneration_;
}

Response API::Route(Request& req) {
  const base::Json& body = req.Body;
  // 1-5: health, documents, grid layout.
  if (is(req, "GET", "/health")) return health();
  if (is(req, "GET", "/state")) return RawReply(StateBody(), "application/json");
  if (is(req, "GET", "/vms")) {
    return Reply({{"vms", base::Json::array({vmEntry(Engine->Snapshot())})}});
  }
  if (is(req, "GET", "/grid-layout")) return Reply({{"cells", gridCells()}});
  if (is(req, "POST", "/grid-layout")) {
    auto b = base::ReadLenient<GridLayoutBody>(body);
    std::lock_guard lock(gridMu_);
    grid_ = std::move(b.Cells);
    ++gridGeneration_;
    return ok();
  }
  // 6-7: the SSH server's keys.
  if (is(req, "POST", "/remote/keys") || within(req, "DELETE", "/remote/keys/")) {
    auto k = keys();
    if (!k) return failure(400, "remote access isn't running");
    base::Status st = req.Method == "POST"
                          ? k->AddAuthorizedKey(base::ReadLenient<KeyBody>(body).Key)
                          : k->RemoveAuthorizedKey(idSegment(req.Path, "/remote/keys/", ""));
    if (!st) return failure(400, st.error().Message());
    return ok();
  }
  // 8-9: starting sessions and picking their folders.
  if (is(req, "POST", "/agent-sessions/start")) {
    auto started = Engine->Start(base::ReadLenient<sessions::StartBody>(body));
    if (!started) return fromErr(started.error());
    return Reply({{"ok", true}, {"id", started->ID}, {"window", started->Window}});
  }
  if (is(req, "POST", "/agent-sessions/folders")) {
    return Reply({{"folders", sessions::Folders(base::ReadLenient<FoldersBody>(body).Path)}});
  }
  // 10-12: transcripts and branch worktrees.
  if (within(req, "GET", "/agent-sessions/", "/transcript")) {
    std::string id = sessions::ParseUUID(idSegment(req.Path, "/agent-sessions/", "/transcript"));
    if (id.empty()) return failure(400, "Bad session id");
    return transcriptRoute(req, *Engine, id);
  }
  if (is(req, "POST", "/agent-sessions/worktree-open")) {
    auto b = base::ReadLenient<sessions::WorktreeOpenBody>(body);
    if (b.Dir.empty() || b.Branch.empty()) return failure(400, "dir and branch required");
    auto opened = Engine->OpenBranch(b);
    if (!opened) return fromErr(opened.error());
    return Reply({{"ok", true}, {"id", opened->ID}, {"window", opened->Window}});
  }
  if (is(req, "POST", "/agent-sessions/worktree-discard")) {
    auto b = base::ReadLenient<sessions::WorktreeDiscardBody>(body);
    if (b.Root.empty() || b.Branch.empty()) return failure(400, "root and branch required");
    Engine->DiscardWorktreeLater(b);
    return ok();
  }
  // 13: the git state of a session's folder.
  if (is(req, "POST", "/agent-sessions/git-state")) {
    auto s = Engine->Session(base::ReadLenient<GitStateBody>(body).ID);
    if (!s) return failure(404, "No such session");
    return Reply(base::ToJson(worktrees::FolderState(s->Cwd)));
  }
  // 14: the per-session verbs.
  if (within(req, "POST", "/agent-sessions/")) {
    auto verb = SplitVerbPath(req.Path);
    if (!verb) return notAvailable();
    auto reply = Engine->Command(verb->ID, verb->Verb, base::ReadLenient<sessions::VerbBody>(body));
    if (!reply) return fromErr(reply.error());
    return Reply(std::move(*reply));
  }
  // 15: the pane host's tabs; their failures are logged, never reported.
  if (within(req, "POST", "/sessions/", "/tab")) {
    if (auto st = Engine->Tab(base::ReadLenient<sessions::TabBody>(body)); !st) {
      return fromErr(st.error());
    }
    return ok();
  }
  // 16-17: host commands, live terminals and files.
  if (auto r = interactiveExecRoute(req, Panes)) return std::move(*r);
  if (auto r = execRoute(req)) return std::move(*r);
  if (auto r = fileRoute(req)) return std::move(*r);
  // 18-21: typing, transcript chunks, screens and hook reports.
  if (within(req, "POST", "/vms/", "/type")) {
    auto [text, target] = base::ReadLenient<TypeBody>(body);
    if (!text || !target) {
      return Reply({{"typeRoute", true}, {"error", "target and text required"}}, 400);
    }
    return Reply({{"typeRoute", true}, {"output", Engine->TypeRoute(*target, *text)}});
  }
  if (within(req, "POST", "/vms/", "/transcript-chunk")) {
    return RawReply(Engine->TranscriptChunk(base::ReadLenient<sessions::WindowRef>(body),
                                            base::ReadLenient<sessions::ChunkBody>(body)),
                    "application/octet-stream");
  }
  if (within(req, "POST", "/vms/", "/screen")) {
    auto screen = Engine->ScreenRoute(base::ReadLenient<sessions::ScreenBody>(body));
    if (!screen) return fromErr(screen.error());
    return Reply(std::move(*screen));
  }
  if (is(req, "POST", "/halvorn/hook")) {
    auto report = DecodeHookReport(req.Raw);
    if (!report) return failure(400, "bad hook report");
    Engine->Hook(*report);
    return ok();
  }
  // 22: the daemon-level verbs.
  if (req.Path.starts_with("/halvorn/")) {
    auto h = halvorn();
    if (!h) return failure(404, "Not available");
    auto [status, reply] = h->Handle(req.Path.substr(std::string_view("/halvorn/").size()), body);
    return Reply(std::move(reply), status);
  }
  return notAvailable();
}

}  // namespace halvorn::control

// The control API's router: the route table over the session engine, the host commands and
// the handlers the remote services attach once they run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "control/control.h"
#include "control/state_cache.h"
#include "panes/client.h"
#include "sessions/sessions.h"

namespace halvorn::control {

// The platform's name as documents report it.
#ifdef _WIN32
inline constexpr std::string_view kHostOS = "windows";
#else
inline constexpr std::string_view kHostOS = "linux";
#endif

// The daemon-level verbs under /halvorn/.
class Halvorn {
 public:
  virtual ~Halvorn() = default;
  // `path` is the request's path without "/halvorn/"; the status and reply are sent as they are.
  virtual std::pair<int, base::Json> Handle(const std::string& path, const base::Json& body) = 0;
};

// The embedded SSH server's authorized keys.
class Keys {
 public:
  virtual ~Keys() = default;
  virtual base::Status AddAuthorizedKey(const std::string& line) = 0;
  // `ref`: the key's 1-based number in the list or its fingerprint.
  virtual base::Status RemoveAuthorizedKey(const std::string& ref) = 0;
};

// One per daemon, built by serve and bound to the control server before it listens.
class API {
 public:
  using PanesConnect = std::function<base::Result<std::unique_ptr<panes::Client>>()>;

  API(std::shared_ptr<sessions::Engine> engine, PanesConnect panes)
      : Engine(std::move(engine)), Panes(std::move(panes)) {}

  const std::shared_ptr<sessions::Engine> Engine;
  // The pane host for the interactive command bridge.
  const PanesConnect Panes;

  // Attached once the remote services run; requests meanwhile get the "not running" answers.
  void SetKeys(std::shared_ptr<control::Keys> keys);
  void SetHalvorn(std::shared_ptr<control::Halvorn> halvorn);

  // Answers the request from the row of the route table that takes it.
  Response Route(Request& req);

  // What the handlers of the route table share with the state document: the handlers attached
  // so far (none before the remote services run) and the grid layout.
  std::shared_ptr<control::Keys> AttachedKeys();
  std::shared_ptr<control::Halvorn> AttachedHalvorn();
  base::Json GridCells();
  void SetGridCells(base::Json cells);

  // The state document of GET /state, built from one snapshot.
  base::Json State();
  // The same document encoded as GET /state sends it: kept between changes (StateCache).
  std::string StateBody();
  base::Json workspaceEntry(const sessions::Picture& p);
  base::Json vmEntry(const sessions::Picture& p);

 private:
  uint64_t gridGeneration();
  base::Json stateDocument(const sessions::Picture& p, base::Json cells, const std::string& name,
                           bool shell, int64_t uptime);

  std::mutex remoteMu_;  // guards keys_ and halvorn_
  std::shared_ptr<control::Keys> keys_;
  std::shared_ptr<control::Halvorn> halvorn_;

  std::mutex gridMu_;                      // guards grid_ and gridGeneration_
  base::Json grid_ = base::Json::array();  // the cells as a peer last posted them
  uint64_t gridGeneration_ = 0;            // counts the posts

  StateCache state_;
};

// The machine's name: the machineName setting, trimmed, or the default name.
std::string MachineName();
// Stores the name trimmed and cut to 60 characters; an empty or default one removes it.
void SetMachineName(std::string_view name);

// The path without `prefix` and `suffix` (each when present), decoded as one URL path segment;
// the text before decoding when that fails.
std::string idSegment(std::string_view path, std::string_view prefix, std::string_view suffix);

// A per-session verb's path after "/agent-sessions/": the id (decoded as a path segment, raw when
// that fails, and valid) and the verb (any further slashes kept); none when either is missing.
struct VerbPath {
  std::string ID;
  std::string Verb;
};
std::optional<VerbPath> SplitVerbPath(std::string_view path);

// A failed engine operation as a reply: an engine error keeps its status, others are 500.
std::pair<int, base::Json> sessErr(const base::Error& err);

}  // namespace halvorn::control

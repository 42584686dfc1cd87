// The engine's one connection to the pane host: dialled on first use, dropped when a call finds
// it broken, so the next call dials again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "panes/client.h"
#include "sessions/sessions.h"

namespace halvorn::sessions {

// The value of the window's option `name`; "" when it is unset.
std::string windowOption(const panes::Window& w, const char* name);

class PaneLink {
 public:
  explicit PaneLink(Engine::Connect connect) : connect_(std::move(connect)) {}

  // The cached client, connecting when there is none.
  base::Result<Engine::ClientPtr> Client();
  // The cached client without dialling; null when there is none.
  Engine::ClientPtr Cached();
  // Runs fn with the client outside the lock; a transport failure drops the client.
  base::Status With(const std::function<base::Status(panes::Client&)>& fn);
  // The value fn asks the pane host for, through With.
  template <typename T>
  base::Result<T> Ask(const std::function<base::Result<T>(panes::Client&)>& fn) {
    std::optional<T> out;
    base::Status st = With([&](panes::Client& c) -> base::Status {
      auto r = fn(c);
      if (!r) return base::Fail(r.error());
      out = std::move(*r);
      return {};
    });
    if (!st) return base::Fail(st.error());
    return std::move(*out);
  }

  base::Status SetOption(int64_t index, const std::string& name, const std::string& value);
  base::Status KillWindow(int64_t index);
  base::Status SelectWindow(int64_t index);
  // The visible windows as the pane host lists them.
  base::Result<std::vector<panes::Window>> List();
  base::Result<panes::Window> Get(int64_t index);
  // The same without each window's current command, for callers that do not read it.
  base::Result<std::vector<panes::Window>> ListBrief();
  base::Result<panes::Window> GetBrief(int64_t index);
  // The window's screen text; none when it cannot be read.
  std::optional<std::string> Capture(int64_t index, const panes::CaptureOptions& opts = {});
  // The pane host's process table; empty when it cannot be read.
  std::vector<panes::Proc> ProcTable();

 private:
  const Engine::Connect connect_;
  std::mutex mu_;  // guards client_
  Engine::ClientPtr client_;
};

}  // namespace halvorn::sessions

#include "panes/life/lifecycle.h"

#include <chrono>
#include <thread>

#include "logx/logx.h"
#include "panes/life/hostlife.h"
#include "panes/wire/connsource.h"
#include "panes/wire/socketclient.h"
#include "panes/wire/wire.h"
#include "paths/paths.h"

namespace halvorn::panes {

using namespace std::chrono_literals;
using base::Result;
using base::Status;

namespace {
constexpr auto helloDial = 2s;
constexpr auto helloTotal = 5s;
constexpr auto ensureRetry = 100ms;
constexpr auto ensureLimit = 8s;
constexpr auto upgradeLook = 60s;
constexpr auto releaseLimit = 5s;
}  // namespace

Result<HelloInfo> hello(const std::string& socketPath) {
  auto conn = base::DialUnix(socketPath, base::Clock::now() + helloDial);
  if (!conn) return std::unexpected(conn.error());
  base::Deadline deadline = base::Clock::now() + helloTotal;
  Request req;
  req.op = "hello";
  req.version = protocolVersion;
  if (auto s = conn->Write(encodeRequest(req) + "\n", deadline); !s) {
    return std::unexpected(s.error());
  }
  ConnSource src(*conn);
  src.SetDeadline(deadline);
  BufReader reader(src);
  auto line = readLine(reader);
  if (!line) return std::unexpected(line.error());
  auto resp = decodeResponse(*line);
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok) return std::unexpected(errorFromReply(*resp));
  HelloInfo info;
  info.Version = 0;
  if (resp->result) {
    if (auto s = base::FromJson(*resp->result, info); !s) return std::unexpected(s.error());
  }
  return info;
}

Result<HostFacts> HostInfo() {
  auto h = hello(paths::PanesSocket());
  if (!h) return std::unexpected(h.error());
  return HostFacts{h->Version, h->Windows};
}

Result<std::unique_ptr<Client>> EnsureHost() {
  if (auto c = Connect()) return c;
  if (auto s = paths::Ensure(); !s) return std::unexpected(s.error());
  auto exe = hostExecutable(paths::Executable(), paths::BinDir());
  auto started = base::Clock::now();
  if (auto s = spawnHost(exe); !s) {
    return std::unexpected(
        s.error().WrapAs("panes: starting the pane host: " + s.error().Message()));
  }
  while (true) {
    auto c = Connect();
    if (c) return c;
    if (base::Clock::now() - started >= ensureLimit) {
      return std::unexpected(
          c.error().WrapAs("panes: the pane host never answered: " + c.error().Message()));
    }
    std::this_thread::sleep_for(ensureRetry);
  }
}

Status stopHostAt(const std::string& socketPath, bool force) {
  auto c = Dial(socketPath);
  if (!c) return std::unexpected(c.error());
  auto* r = static_cast<SocketClient*>(c->get());
  Request req;
  req.op = "shutdown";
  req.force = force;
  auto s = r->call(req, nullptr);
  (void)r->Close();
  return s;
}

Status StopHost(bool force) { return stopHostAt(paths::PanesSocket(), force); }

// A stopped pane host holds its lock until its windows are closed; a successor started before
// then would find the lock taken and leave, so wait for the release.
void waitForRelease(const std::string& lockPath) {
  auto until = base::Clock::now() + releaseLimit;
  while (base::Clock::now() < until) {
    if (auto release = lockFile(lockPath)) {
      (*release)();
      return;
    }
    std::this_thread::sleep_for(ensureRetry);
  }
}

bool upgradeStep(const std::function<Result<HostFacts>()>& info,
                 const std::function<void()>& replace) {
  auto facts = info();
  if (!facts || facts->version >= protocolVersion) return false;
  if (facts->windows > 0) return true;
  logx::Printf("serve: replacing the idle pane host (v{} \u2192 v{})", facts->version,
               protocolVersion);
  replace();
  return false;
}

void WatchIdleUpgrade(const base::Signal& stop) {
  auto replace = [] {
    if (auto s = StopHost(false); !s) {
      logx::Printf("serve: stopping the old pane host: {}", s.error());
    } else {
      waitForRelease(paths::in({"panes.lock"}));
    }
    if (auto c = EnsureHost()) {
      (void)(*c)->Close();
    } else {
      logx::Printf("serve: pane host: {}", c.error());
    }
  };
  while (upgradeStep(HostInfo, replace)) {
    if (stop.WaitFor(upgradeLook)) return;
  }
}

}  // namespace halvorn::panes

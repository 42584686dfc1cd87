// The machine link: keeps up to three SSH exec channels parked at one chosen server device of
// the account, each announcing this machine. A "control" verb on a channel makes it a pipe to
// control.sock, "delegation-mcp" hands it to the delegation hub. The target is saved in the
// settings and resumed at start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/stream.h"
#include "base/tasks.h"
#include "delegation/hub.h"
#include "p2p/net/net.h"

namespace halvorn::machinelink {

// The chosen server device.
struct Target {
  std::string ID;
  std::string Name;
  std::string User;
  const std::string& Label() const { return Name; }
  bool operator==(const Target&) const = default;
};
// {"device":{"id","name","user"}}.
base::Json MarshalJSON(const Target& t);
// The "device" form; the "local" form and anything else fail.
base::Result<Target> UnmarshalJSON(const base::Json& j);

struct Status {
  std::optional<machinelink::Target> Target;
  bool Linked = false;
  bool AwaitingApproval = false;
  std::string Error;
};
// "target" (left out when none), "linked", "awaitingApproval", "error" (left out when empty).
base::Json ToJson(const Status& s);

// An SSH client to a server device as the link uses it; sshdial's by default.
class SSHConn {
 public:
  virtual ~SSHConn() = default;
  // An exec channel running `command`; sshdial::ErrExecRefused when the server refused it.
  virtual base::Result<std::unique_ptr<base::Stream>> OpenExec(std::string_view command) = 0;
  // Ends the connection and every channel on it.
  virtual void Close() = 0;
  // Fired once the connection has ended.
  virtual const base::Signal& Done() const = 0;
};

using DialFunc = std::function<base::Result<std::shared_ptr<p2p::net::Conn>>(
    const base::Context& ctx, const std::string& deviceID)>;
using SSHFunc = std::function<base::Result<std::shared_ptr<SSHConn>>(
    std::shared_ptr<p2p::net::Conn> stream, const std::string& user,
    const std::string& knownHostsName)>;

struct Config {
  DialFunc Dial;                             // none: "machinelink: no dialer"
  std::function<std::string()> MachineName;  // none: ""
  std::function<std::string()> HostID;       // none: ""
  std::string ControlSocket;                 // "": control.sock in the data folder
  delegation::Hub* Hub = nullptr;            // receiver of "delegation-mcp" channels
  std::function<void(const std::string&)> ClosePeer;
  SSHFunc SSH;                               // none: sshdial's Client
  std::chrono::milliseconds DialTimeout{0};  // 0: 20 s
};

// The pauses of the slot loops. Fixed in the daemon; tests shorten them or watch them.
struct Timing {
  std::chrono::milliseconds refusedPause{120'000};
  std::chrono::milliseconds maxBackoff{10'000};
  std::chrono::milliseconds unit{1'000};
  // Sleeps until the context ends or the time has passed; none = Context::SleepFor.
  std::function<void(const base::Context&, std::chrono::milliseconds)> sleep;
};

// sshdial's Client behind SSHConn.
base::Result<std::shared_ptr<SSHConn>> DefaultSSH(std::shared_ptr<p2p::net::Conn> stream,
                                                  const std::string& user,
                                                  const std::string& knownHostsName);

class Linker {
 public:
  explicit Linker(Config cfg, Timing timing = {});
  // Stops linking (keeping the saved target), waits for the slots and served channels to end,
  // then closes the pool.
  ~Linker();
  Linker(const Linker&) = delete;
  Linker& operator=(const Linker&) = delete;

  // Attaches to the saved target, if there is one that reads.
  void Resume();
  // Replaces any link with one to `t` and saves it. Refuses an id that is not a device id.
  base::Status Attach(const Target& t);
  // Stops linking; with forget also removes the saved target and tells the server.
  void Detach(bool forget);
  machinelink::Status Status() const;

 private:
  void slotLoop(base::Context ctx, uint64_t g, Target t);
  bool alive(uint64_t g) const;
  void pause(const base::Context& ctx, std::chrono::milliseconds d) const;
  bool track(uint64_t g, const std::shared_ptr<base::Watched>& w);
  void untrack(const std::shared_ptr<base::Watched>& w);
  void note(uint64_t g, const std::string& text);
  void setParked(uint64_t g, int delta);
  void serve(const std::shared_ptr<base::Watched>& w, const std::string& verb);
  base::Result<std::unique_ptr<base::Stream>> dial(const Target& t, const std::string& command);
  base::Result<std::shared_ptr<SSHConn>> ensure(const Target& t);
  std::shared_ptr<SSHConn> pooled(const std::string& key);
  void closePool();
  void dropPool(const std::shared_ptr<SSHConn>& c);
  // Empties the pool under poolMu_, handing back the client it held.
  std::shared_ptr<SSHConn> takePool();

  Config cfg_;
  mutable std::mutex mu_;
  uint64_t generation_ = 0;
  std::optional<Target> target_;
  int parked_ = 0;
  std::string lastError_;
  std::set<std::shared_ptr<base::Watched>> live_;
  bool awaiting_ = false;
  std::optional<base::Context> cancel_;
  std::mutex poolMu_;
  std::mutex buildMu_;
  std::shared_ptr<SSHConn> pool_;
  std::string poolKey_;
  std::optional<base::Signal> poolDead_;
  Timing timing_;
  base::TaskGroup tasks_;     // slots, served channels, the detach message
  base::TaskGroup watchers_;  // one per pooled client, waiting for its end
};

}  // namespace halvorn::machinelink

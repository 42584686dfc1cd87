#include <atomic>
#include <thread>

#include "logx/logx.h"
#include "machinelink/machinelink.h"
#include "machinelink/wire.h"

namespace halvorn::machinelink {
namespace {

constexpr auto kControlDialLimit = std::chrono::seconds(5);
// How often a parked delegation offer looks whether its channel is still there.
constexpr auto kOfferPoll = std::chrono::milliseconds(250);

struct offer {
  base::Signal finished;  // closing it is the one finish
  std::atomic<bool> taken{false};
};

}  // namespace

void Linker::serve(const std::shared_ptr<delegation::Watched>& w, const std::string& verb) {
  if (verb == "control") {
    auto conn = base::DialUnix(cfg_.ControlSocket, base::Clock::now() + kControlDialLimit);
    if (!conn) {
      logx::Printf("attach: control socket: {}", conn.error());
      return;
    }
    auto sock = delegation::StreamOf(std::move(*conn));
    delegation::Splice(*w, *sock);
    (void)sock->Close();
    return;
  }
  if (verb == "delegation-mcp") {
    if (cfg_.Hub == nullptr) {
      logx::Printf("attach: delegation-mcp with no hub");
      return;
    }
    auto o = std::make_shared<offer>();
    // The hub may call the taker after this linker is gone: it holds only shared state.
    cfg_.Hub->Park(
        [w, o](std::shared_ptr<delegation::Stream> s) {
          if (s && !w->PeerClosed()) {
            o->taken.store(true);
            std::thread([w, s, o] {
              delegation::Splice(*w, *s);
              (void)s->Close();
              o->finished.Close();
            }).detach();
            return true;
          }
          o->finished.Close();
          return false;
        },
        [w] { return w->IsOpen(); });
    // An offer nobody took ends with its channel (a detach closes it).
    while (!o->finished.WaitFor(kOfferPoll)) {
      if (!o->taken.load() && !w->IsOpen()) return;
    }
    return;
  }
  logx::Printf("attach: unknown verb {}", logSafe(verb));
}

}  // namespace halvorn::machinelink

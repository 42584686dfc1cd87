#include <memory>
#include <mutex>

#include "logx/logx.h"
#include "machinelink/machinelink.h"
#include "machinelink/wire.h"

namespace halvorn::machinelink {
namespace {

constexpr auto kControlDialLimit = std::chrono::seconds(5);
// How often a parked delegation offer looks whether its channel is still there.
constexpr auto kOfferPoll = std::chrono::milliseconds(250);

// A parked delegation offer: the hub hands its stream over, or the offer ends untaken.
struct Offer {
  std::mutex mu;
  bool decided = false;  // taken, refused or given up: whichever comes first
  std::shared_ptr<base::Stream> stream;
  base::Signal handed;
};

}  // namespace

void Linker::serve(const std::shared_ptr<base::Watched>& w, const std::string& verb) {
  if (verb == "control") {
    auto conn = base::DialUnix(cfg_.ControlSocket, base::Clock::now() + kControlDialLimit);
    if (!conn) {
      logx::Printf("attach: control socket: {}", conn.error());
      return;
    }
    auto sock = base::StreamOf(std::move(*conn));
    base::Splice(*w, *sock);
    (void)sock->Close();
    return;
  }
  if (verb == "delegation-mcp") {
    if (cfg_.Hub == nullptr) {
      logx::Printf("attach: delegation-mcp with no hub");
      return;
    }
    auto o = std::make_shared<Offer>();
    // The hub may call the taker after this linker is gone: it holds only shared state. The
    // splice runs on this thread, which the linker owns.
    cfg_.Hub->Park(
        [w, o](std::shared_ptr<base::Stream> s) {
          bool take = s && !w->PeerClosed();
          std::lock_guard lock(o->mu);
          if (o->decided) {
            // The offer ended with its channel; the stream goes with it.
            if (take) (void)s->Close();
            return take;
          }
          o->decided = true;
          if (take) o->stream = std::move(s);
          o->handed.Close();
          return take;
        },
        [w] { return w->IsOpen(); });
    // An offer nobody took ends with its channel (a detach closes it).
    while (!o->handed.WaitFor(kOfferPoll)) {
      std::lock_guard lock(o->mu);
      if (!o->decided && !w->IsOpen()) {
        o->decided = true;
        return;
      }
    }
    if (!o->stream) return;
    base::Splice(*w, *o->stream);
    (void)o->stream->Close();
    return;
  }
  logx::Printf("attach: unknown verb {}", logSafe(verb));
}

}  // namespace halvorn::machinelink

// The daemon's end of delegation.sock: each agent's shim connects here, and the hub joins the
// stream to the newest relay offer parked by the SSH server or the machine link, or answers it
// itself while none is parked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/socket.h"
#include "base/stream.h"
#include "base/tasks.h"
#include "delegation/fallbacks.h"

namespace halvorn::delegation {

// The first bytes of a stream the hub serves itself.
inline constexpr std::string_view kLocalMarker = "tandrel-local\n";

// An offer's taker. With a stream: true when it adopted the stream (which is then its own),
// false when it refused (the hub tries the next offer). With none: the offer was dropped.
using Take = std::function<bool(std::shared_ptr<base::Stream> stream)>;
// Whether an offer can still be used; runs under the hub's lock, so it must not call the hub.
using Alive = std::function<bool()>;

class Hub {
 public:
  static constexpr std::chrono::seconds kGrace{20};

  // A hub on the socket file `path`; NewHub uses delegation.sock in the data folder.
  explicit Hub(std::string path);
  // Closes the hub if it listens, then ends the streams it still serves itself.
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // How long a tool call on a locally served stream waits for a relay. Set before Start.
  base::Clock::duration Grace = kGrace;

  // Replaces any file at the path by a listening socket and starts accepting.
  base::Status Start();
  // Stops accepting and removes the socket file; no error when it was not listening. Parked
  // offers and locally served streams are left to end with their peers.
  base::Status Close();
  // Parks a relay offer (`alive` may be empty) and moves one locally served stream towards it.
  void Park(Take take, Alive alive = nullptr);
  // Whether an offer was ever parked since the hub was made.
  bool HadRelay() const;

  const std::string& Path() const { return path_; }

 private:
  struct Offer {
    Take take;
    Alive alive;
  };

  void acceptLoop(base::Listener* ln);
  void adopt(base::Conn conn);
  bool relay(const std::shared_ptr<base::Watched>& s);
  void serveLocally(const std::shared_ptr<base::Watched>& s);
  // False when serving ends: a held call found a relay (or its client left), or a write failed.
  bool serveLine(const std::shared_ptr<base::Watched>& s, std::string_view line);
  // With `s` held: true once it is kicked towards a relay, its client leaves or the hub ends;
  // false when `grace` runs out.
  bool waitForRelay(const std::shared_ptr<base::Watched>& s, base::Clock::duration grace);

  const std::string path_;
  mutable std::mutex mu_;
  std::vector<Offer> offers_;  // oldest first
  Fallbacks fb_;
  bool everParked_ = false;
  std::unique_ptr<base::Listener> ln_;
  std::thread acceptor_;
  std::set<std::shared_ptr<base::Watched>> served_;  // every stream served here, kicked or not
  base::Signal ending_;                              // the hub is being destroyed
  base::TaskGroup serving_;
};

std::unique_ptr<Hub> NewHub();

}  // namespace halvorn::delegation

// The embedded SSH server: the host key and authorized_keys store, and the server that admits
// the listed keys under this machine's login name and runs one exec verb per session channel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "panes/client.h"

namespace halvorn::delegation {
class Hub;
}

namespace halvorn::sshserver {

// "Not a valid public key: couldn't parse it (supported: ed25519, ecdsa)".
extern const base::Error ErrInvalidPublicKey;

using PanesConnector = std::function<base::Result<std::unique_ptr<panes::Client>>()>;

struct Config {
  int Port = 0;
  // The only user name admitted, compared exactly.
  std::string User;
  std::string ControlSocket;
  // Receives the delegation-mcp streams; may be null, else it must outlive the server.
  delegation::Hub* Hub = nullptr;
  // Connects to the pane host for the window menu; may be empty.
  PanesConnector Panes;
};

class Server {
 public:
  struct State;  // shared with the accept loop and the connections; defined in server.cpp

  explicit Server(std::shared_ptr<State> state);
  // Closes the server.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops accepting and ends every connection; a second call does nothing.
  void Close();
  // "127.0.0.1:<port>" of the listener.
  std::string Addr() const;
  base::Status AddAuthorizedKey(const std::string& line);
  base::Status RemoveAuthorizedKey(const std::string& ref);

 private:
  std::shared_ptr<State> state_;
};

// Loads or creates the host key, listens on 127.0.0.1 at cfg.Port and starts accepting.
base::Result<std::unique_ptr<Server>> Start(Config cfg);

// "256 SHA256:<fingerprint> tandrel-kelm-remote (ED25519)" of the host key file, or "" when
// there is no usable one. Never creates a key.
std::string HostKeyFingerprint();

// Adds one key line to authorized_keys, replacing a line of the same key; ErrInvalidPublicKey
// for a line that is no supported key.
base::Status AddAuthorizedKey(std::string_view line);
// Removes the entry at a 1-based position, or the one whose fingerprint is `ref` or holds it;
// a reference that matches several keys is refused and changes nothing. Matching nothing is
// no error.
base::Status RemoveAuthorizedKey(std::string_view ref);
// Replaces the entries whose comment begins with `prefix` by `lines` (invalid ones skipped);
// the error when the file could not be written, which then stays as it was.
base::Status SetManagedKeys(std::string_view prefix, const std::vector<std::string>& lines);

}  // namespace halvorn::sshserver

// The SSH client side: logs in to a server device over a stream the peer broker delivers, with
// this machine's ed25519 client key, checks the server's host key against our own pin file
// (pinned on first use), and opens exec channels. Connections that go silent are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/stream.h"
#include "p2p/net/net.h"
#include "sshkey/sshkey.h"

namespace halvorn::sshdial {

extern const base::Error ErrKeyNotAccepted;      // "ssh: this machine's key was not accepted"
extern const base::Error ErrHostKeyChanged;      // "ssh: the server's host key changed (...)"
extern const base::Error ErrNoHostKeyPin;        // "ssh: no host key pin"
extern const base::Error ErrChannelOpenTimeout;  // "ssh: channel open timed out"
extern const base::Error ErrExecRefused;         // "ssh: exec refused"
// The connection ended under an open channel: its reader sees this, never a clean end.
extern const base::Error ErrConnectionLost;  // "ssh: connection lost"

// The first line of `text` that is not blank; the whole text when every line is blank.
std::string firstLine(std::string_view text);
// "ssh: unreachable: " and firstLine of the cause's text; Is(cause) still holds.
base::Error Unreachable(const base::Error& cause);
// Whether `err` is an Unreachable error.
bool IsUnreachable(const base::Error& err);

// The clocks of handshakes and exec opens. Fixed for the process; tests shorten them.
struct Limits {
  std::chrono::milliseconds handshakeStall{20'000};
  std::chrono::milliseconds handshakeCap{300'000};
  std::chrono::milliseconds tick{250};
  std::chrono::milliseconds execQuiet{15'000};
  std::chrono::milliseconds execCap{90'000};
  std::chrono::milliseconds execRearm{1'000};
};

// A public key in SSH terms: its type and its wire form.
struct PublicKey {
  std::string type;
  std::string wire;
  bool operator==(const PublicKey&) const = default;
};
// Parses "TYPE BASE64" (anything after a further blank is ignored); none when it does not
// parse or the type inside the wire form differs.
std::optional<PublicKey> ParsePublicKey(std::string_view line);
// The type, a blank and the standard Base64 of the wire form, then a blank and the comment
// when the comment is not empty.
std::string PublicLine(const PublicKey& key, std::string_view comment);
// "SHA256:" and the unpadded standard Base64 of the SHA-256 of the wire form.
std::string Fingerprint(const PublicKey& key);
PublicKey PublicOf(const sshkey::Ed25519& key);

// The pin file: "TOKEN TYPE BASE64" lines.
struct KnownHosts {
  std::string Path;  // "" = known_hosts in the data folder; "-" = no pins, every key refused

  // The file's non-empty lines (split at CR or LF); none when missing or unreadable.
  std::vector<std::string> lines() const;
  // The first line whose first token is `token`, or "".
  std::string PinnedLine(std::string_view token) const;
  std::optional<PublicKey> Pinned(std::string_view token) const;
  // Replaces the token's line (moving it to the end). Refuses a token that is empty or holds a
  // blank or control character, writing nothing.
  base::Status Pin(std::string_view token, const PublicKey& key) const;
};
std::string DefaultKnownHosts();
// The host-key algorithms a pin of `type` allows.
std::vector<std::string> algorithmsFor(std::string_view type);

// The client key, created on first use; a seed file of any length but 32 bytes is replaced.
base::Result<sshkey::Ed25519> ClientKey();
base::Result<sshkey::Ed25519> ClientSigner();
// "ssh-ed25519 BASE64 tandrel-agent-host".
base::Result<std::string> ClientPublicKeyLine();

// "tandrel-peer-" and the device id: the token a peer device's host key is pinned under.
std::string PeerToken(std::string_view deviceID);

struct Options {
  std::string User;
  std::string Token;
  bool Strict = false;
  sshdial::KnownHosts KnownHosts;
  std::optional<sshkey::Ed25519> Signer;  // none = ClientSigner()
  Limits limits;
};

class Channel;
class Session;

// A logged-in SSH client. One thread owns the libssh session and runs every channel on it;
// the methods only post to that thread and may be called from any thread.
class SSHClient {
 public:
  ~SSHClient();
  SSHClient(const SSHClient&) = delete;
  SSHClient& operator=(const SSHClient&) = delete;

  // Ends the connection and with it every channel.
  void Close();
  // Fired once the connection has ended.
  const base::Signal& Done() const;
  bool Alive() const { return !Done().Closed(); }
  // Time since the connection last received a byte.
  std::chrono::nanoseconds Quiet() const;
  const Limits& limits() const;

 private:
  friend base::Result<std::shared_ptr<SSHClient>> ClientWith(std::shared_ptr<p2p::net::Conn>,
                                                             Options);
  friend base::Result<std::unique_ptr<Channel>> OpenExec(SSHClient&, std::string_view);
  explicit SSHClient(std::shared_ptr<Session> s);
  std::shared_ptr<Session> s_;
};

// An exec channel as a byte stream. Read gives ErrConnectionLost, never a clean end, when the
// connection died under the channel; Write takes all of `data` or fails; destroying the channel
// closes it.
class Channel : public base::Stream {};

// Logs in over `conn` (which the client owns from now on, also on failure).
base::Result<std::shared_ptr<SSHClient>> ClientWith(std::shared_ptr<p2p::net::Conn> conn,
                                                    Options options);
// ClientWith with only User and Token.
base::Result<std::shared_ptr<SSHClient>> Client(std::shared_ptr<p2p::net::Conn> conn,
                                                std::string_view user, std::string_view token);
// Opens a "session" channel and runs `command` on it; a server that answers the exec with
// false gives ErrExecRefused. A quiet connection that cannot open in time is closed.
base::Result<std::unique_ptr<Channel>> OpenExec(SSHClient& client, std::string_view command);

}  // namespace halvorn::sshdial

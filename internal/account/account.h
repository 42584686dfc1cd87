// This PC's place in the user's account: sign-in by device enrolment (a code handed back by the
// account site through the tandrel-agent-host link, or pasted by the user), the peer broker kept
// serving while the machine is enrolled, this machine's SSH key and login name published to the
// account, the account's device keys kept in the SSH server's authorized_keys, the list of
// attachable servers, and the status with its last error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/keys.h"
#include "base/context.h"
#include "base/error.h"
#include "base/record.h"
#include "base/tasks.h"
#include "p2p/broker/broker.h"
#include "p2p/controlplane/controlplane.h"
#include "p2p/net/net.h"

namespace halvorn::account {

// The account site's origin; its sign-in page is at /app/enroll.
inline constexpr std::string_view kSignInOrigin = "https://tandrel.example";
// The capability this program enrols for and needs to attach to servers.
inline constexpr std::string_view kCapability = "agent-host";

inline constexpr auto kKeySyncPeriod = std::chrono::seconds(180);
inline constexpr auto kEnrollLimit = std::chrono::seconds(60);
// Both key calls of one sync (upload and list) share this limit.
inline constexpr auto kKeySyncLimit = std::chrono::seconds(40);
inline constexpr auto kServerListLimit = std::chrono::seconds(20);
inline constexpr auto kServerModeOffLimit = std::chrono::seconds(20);
// An account lists a handful of devices; a key list longer than this is no account's and is
// not installed (the keys installed before stay).
inline constexpr size_t kMaxAccountKeys = 1024;

// "That isn't an enrollment link or code."
extern const base::Error ErrNotALink;
// "ignored an enroll link this machine didn't start"
extern const base::Error ErrIgnoredLink;
// The last error of a key sync on a device enrolled without kCapability.
extern const std::string_view kNoCapabilityError;
// The last error after the control plane removed this machine from the account.
std::string RevokedError();

struct Config {
  int SSHPort = 0;  // 0: the SSH port setting
  // The machine's display name; none: the operating system's host name.
  std::function<std::string()> MachineName;
  // This PC's login name, published with the key.
  std::string UserName;
  // This machine's SSH client public key line.
  std::function<base::Result<std::string>()> ClientPublicKey;
  // Replaces the authorized_keys entries whose comment begins with the prefix; none: keys are
  // published but never installed.
  std::function<base::Status(std::string_view prefix, const std::vector<std::string>& lines)>
      SetManagedKeys;
  // Opens a page in the default browser; none: the sign-in URL is only returned.
  std::function<base::Status(const std::string& url)> OpenURL;
  // For every control-plane call; none: a client with a 20 s limit per call.
  std::shared_ptr<p2p::controlplane::HttpClient> HTTP;
  // Which peer addresses the broker's relays admit; none: public unicast addresses only.
  std::function<bool(const std::string& ip)> Admit;
};

// An attachable device of the account.
struct Server {
  std::string ID;
  std::string Name;
  std::string Capability;
  bool Online = false;
  std::string LastSeenAt;
  std::string SSHUsername;
};
constexpr auto describe(base::RecordOf<Server>) {
  return base::Record("Server", base::Field("id", &Server::ID), base::Field("name", &Server::Name),
                      base::Field("capability", &Server::Capability, base::OmitEmpty),
                      base::Field("online", &Server::Online),
                      base::Field("lastSeenAt", &Server::LastSeenAt, base::OmitEmpty),
                      base::Field("sshUsername", &Server::SSHUsername, base::OmitEmpty));
}

struct Status {
  bool SignedIn = false;
  std::string DeviceID;
  std::string DeviceName;
  std::string Capability;
  bool Serving = false;
  bool ChannelConnected = false;
  bool Enrolling = false;
  std::string LastError;
};
constexpr auto describe(base::RecordOf<Status>) {
  return base::Record("Status", base::Field("signedIn", &Status::SignedIn),
                      base::Field("deviceId", &Status::DeviceID, base::OmitEmpty),
                      base::Field("deviceName", &Status::DeviceName, base::OmitEmpty),
                      base::Field("capability", &Status::Capability, base::OmitEmpty),
                      base::Field("serving", &Status::Serving),
                      base::Field("channelConnected", &Status::ChannelConnected),
                      base::Field("enrolling", &Status::Enrolling),
                      base::Field("lastError", &Status::LastError, base::OmitEmpty));
}

class Account {
 public:
  // Fills the defaults and builds the broker with the account's hooks; nothing starts yet.
  static std::shared_ptr<Account> New(Config cfg);
  // Close.
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // When the machine is enrolled: serving and the key-sync task.
  void Start();
  // A new sign-in state and the account site's sign-in page for it (opened when it can be).
  base::Result<std::string> BeginSignIn();
  // A link that came back through the URL scheme: redeemed only when this machine started it.
  base::Status CompleteHandoff(std::string_view link);
  // A pasted link or code: one carrying a state must be this machine's; others are redeemed.
  base::Status CompleteManual(std::string_view text);
  // Serving and key sync stop, the record, the published marker, the servers and the managed
  // keys go at once; the control plane hears of it in the background.
  void SignOut();
  account::Status Status();
  std::vector<Server> Servers();
  void RefreshServers();
  // One key synchronisation; never two at once in the process.
  void SyncKeys();
  base::Result<std::shared_ptr<p2p::net::Conn>> Dial(const base::Context& ctx,
                                                     const std::string& deviceID);
  void ClosePeer(const std::string& deviceID);
  // Ends the key-sync task, waits for the sign-out call still running and closes the broker.
  // Nothing starts again afterwards.
  void Close();

 private:
  explicit Account(Config cfg);
  struct SignedInClient;
  std::optional<SignedInClient> currentClient();
  void setError(std::string text);
  base::Status redeem(const std::string& code, const std::string& apiBase);
  base::Status ignored();
  base::Status notALink();
  void syncKeys(const base::Context& life);
  void refreshServers(const base::Context& life);
  void startKeySync();  // taskMu_ held
  void stopKeySync();
  void endKeySyncLocked();
  void keySyncLoop(const base::Context& ctx);
  void onRevoked();
  void removeManagedKeys();
  std::string machineName() const;
  base::Context life() const;

  Config cfg_;
  std::shared_ptr<p2p::broker::Broker> broker_;

  std::mutex mu_;  // guards the next three; never held over I/O
  std::string lastError_;
  std::vector<Server> servers_;
  bool enrolling_ = false;

  // Serialises starting and ending the account's threads against Close, and is held while the
  // key-sync task is joined (the task never takes it).
  std::mutex taskMu_;
  bool closed_ = false;
  base::Signal keySyncStop_;
  std::jthread keySync_;

  base::Signal closing_;   // fired by Close: every call in progress ends
  base::TaskGroup tasks_;  // the sign-out calls to the control plane; started under taskMu_
};

// The device record loads and holds kCapability.
bool IsAgentHostDevice();
std::string PendingStateFile();

}  // namespace halvorn::account

// The program's client of the control plane: the normalised base address, every REST call the
// peer-to-peer code and the account make, and the mapping of failures to errors. Stateless
// apart from the shared HTTP client; the caller passes the device token to each call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/record.h"
#include "p2p/controlplane/http.h"
#include "p2p/controlplane/url.h"
#include "p2p/signal/signal.h"

namespace halvorn::p2p::controlplane {

// The control plane's host; every error text of this client begins with it and ": ".
inline constexpr std::string_view kServiceHost = "control.tandrel.example";

// "<host>: unexpected response": a 2xx reply that is not the expected JSON.
extern const base::Error ErrUnexpectedResponse;
// "<host>: TURN unavailable": status 503 from TurnCredentials.
extern const base::Error ErrTurnUnavailable;
// Wrapped by every HTTP status error; AsHTTPError gives its status and code.
extern const base::Error ErrHTTPStatus;

// A reply with a status outside 200-299.
struct HTTPError {
  int Status = 0;
  std::string Code;  // the reply's "error" string, empty when it had none
};
// "<host>: HTTP 401 (code)" or "<host>: HTTP 500", wrapping ErrHTTPStatus.
base::Error MakeHTTPError(int status, std::string_view code);
std::optional<HTTPError> AsHTTPError(const base::Error& err);

// The normalised control-plane base.
class Endpoint {
 public:
  const controlplane::URL& Base() const { return base_; }
  // The base with `path` (decoded text) joined to its path by exactly one "/".
  std::string URL(std::string_view path) const;
  // The same for a path that is already percent-encoded.
  std::string EscapedURL(std::string_view escapedPath) const;
  // "ws" for an http base, else "wss", at .../v1/device-channel.
  std::string DeviceChannelURL() const;
  std::string String() const { return base_.String(); }

 private:
  friend base::Result<Endpoint> NewEndpoint(std::string_view text);
  controlplane::URL base_;
};

// Trailing "/" removed; "/api" added for a host that is not local when the path is empty.
// Only https, except plain http to this machine (127.0.0.0/8, ::1, "localhost").
base::Result<Endpoint> NewEndpoint(std::string_view text);
// "localhost", an address in 127.0.0.0/8, or "::1".
bool IsLoopbackHost(std::string_view hostname);

struct EnrollBeginResponse {
  std::string ChallengeID;
  std::string Challenge;
  std::string SignPayload;
  std::string Capability;
  std::int64_t ExpiresInSeconds = 0;
};
constexpr auto describe(base::RecordOf<EnrollBeginResponse>) {
  using R = EnrollBeginResponse;
  return base::Record("EnrollBeginResponse", base::Field("challengeId", &R::ChallengeID),
                      base::Field("challenge", &R::Challenge),
                      base::Field("signPayload", &R::SignPayload),
                      base::Field("capability", &R::Capability),
                      base::Field("expiresInSeconds", &R::ExpiresInSeconds));
}

struct EnrollCompleteResponse {
  std::string DeviceID;
  std::string DeviceToken;
  std::optional<std::string> DeviceTokenExpiresAt;  // RFC 3339
  std::string Capability;
  std::optional<std::string> OrgSlug;
  std::optional<std::string> OrgKind;
  std::optional<std::string> UserID;
};
constexpr auto describe(base::RecordOf<EnrollCompleteResponse>) {
  using R = EnrollCompleteResponse;
  return base::Record("EnrollCompleteResponse", base::Field("deviceId", &R::DeviceID),
                      base::Field("deviceToken", &R::DeviceToken),
                      base::Field("deviceTokenExpiresAt", &R::DeviceTokenExpiresAt),
                      base::Field("capability", &R::Capability),
                      base::Field("orgSlug", &R::OrgSlug), base::Field("orgKind", &R::OrgKind),
                      base::Field("userId", &R::UserID));
}

struct DeviceInfo {
  std::string ID;
  std::optional<std::string> Name;
  std::optional<std::string> Capability;
  bool Revoked = false;
  bool Online = false;
  std::optional<std::string> LastSeenAt;
  bool IsSelf = false;
  std::optional<std::string> SSHUsername;

  // The name when present and not empty, else the id's first 8 bytes.
  std::string DisplayName() const;
  bool IsAgentHost() const;
};
constexpr auto describe(base::RecordOf<DeviceInfo>) {
  using R = DeviceInfo;
  return base::Record("DeviceInfo", base::Field("id", &R::ID), base::Field("name", &R::Name),
                      base::Field("capability", &R::Capability),
                      base::Field("revoked", &R::Revoked), base::Field("online", &R::Online),
                      base::Field("lastSeenAt", &R::LastSeenAt), base::Field("self", &R::IsSelf),
                      base::Field("sshUsername", &R::SSHUsername));
}

struct DeviceSSHKey {
  std::string ID;
  std::optional<std::string> Name;
  std::string SSHPublicKey;  // an authorized_keys line
  std::optional<std::string> Capability;

  // "tandrel-account:machine:<id>" for an agent host's key, else "tandrel-account:<id>".
  std::string AuthorizedKeysComment() const;
};
constexpr auto describe(base::RecordOf<DeviceSSHKey>) {
  using R = DeviceSSHKey;
  return base::Record("DeviceSSHKey", base::Field("id", &R::ID), base::Field("name", &R::Name),
                      base::Field("sshPublicKey", &R::SSHPublicKey),
                      base::Field("capability", &R::Capability));
}

struct TurnCredentials {
  std::vector<std::string> URLs;
  std::string Username;
  std::string Credential;
  std::int64_t TTLSeconds = 0;
  std::string ExpiresAt;
  std::string Region;
};
constexpr auto describe(base::RecordOf<TurnCredentials>) {
  using R = TurnCredentials;
  return base::Record(
      "TurnCredentials", base::Field("urls", &R::URLs), base::Field("username", &R::Username),
      base::Field("credential", &R::Credential), base::Field("ttlSeconds", &R::TTLSeconds),
      base::Field("expiresAt", &R::ExpiresAt), base::Field("region", &R::Region));
}

// The connection-time limit a report carries.
inline constexpr std::int64_t kMaxReportedMs = 600000;

struct ConnectionReport {
  std::string Outcome;
  std::string PathKind;
  std::optional<std::int64_t> TimeToConnectedMs;
  std::string FailureStage;
};
constexpr auto describe(base::RecordOf<ConnectionReport>) {
  using R = ConnectionReport;
  return base::Record("ConnectionReport", base::Field("outcome", &R::Outcome),
                      base::Field("pathKind", &R::PathKind, base::OmitEmpty),
                      base::Field("timeToConnectedMs", &R::TimeToConnectedMs),
                      base::Field("failureStage", &R::FailureStage, base::OmitEmpty));
}
// Outcome "connected" with the time clamped to 0..kMaxReportedMs.
ConnectionReport Connected(std::string pathKind, std::int64_t ms);
ConnectionReport Failed(std::string stage);

class Client {
 public:
  // Without an HTTP client the client makes its own (20 s per request).
  static Client New(Endpoint endpoint, std::shared_ptr<HttpClient> http = nullptr);

  const Endpoint& endpoint() const { return endpoint_; }

  base::Result<EnrollBeginResponse> EnrollBegin(const base::Context& ctx, std::string_view code,
                                                std::string_view devicePubkey,
                                                std::optional<std::string> deviceName,
                                                std::optional<std::string> capability) const;
  base::Result<EnrollCompleteResponse> EnrollComplete(const base::Context& ctx,
                                                      std::string_view challengeID,
                                                      std::string_view signature) const;
  base::Result<std::vector<DeviceInfo>> ListDevices(const base::Context& ctx,
                                                    std::string_view bearer) const;
  base::Result<signal::ConnectionGrant> RequestConnection(const base::Context& ctx,
                                                          std::string_view bearer,
                                                          std::string_view deviceID) const;
  // The control plane's "server" flag.
  base::Result<bool> SetServerMode(const base::Context& ctx, std::string_view bearer,
                                   bool enabled) const;
  base::Result<controlplane::TurnCredentials> TurnCredentials(const base::Context& ctx,
                                                              std::string_view bearer,
                                                              std::string_view connectionID) const;
  // The control plane's "recorded" flag.
  base::Result<bool> Complete(const base::Context& ctx, std::string_view bearer,
                              std::string_view connectionID, const ConnectionReport& report) const;
  base::Result<std::vector<DeviceSSHKey>> ListSSHKeys(const base::Context& ctx,
                                                      std::string_view bearer) const;
  base::Status UploadSSHKey(const base::Context& ctx, std::string_view bearer,
                            std::string_view publicKeyLine, std::string_view loginName) const;

 private:
  Client(Endpoint endpoint, std::shared_ptr<HttpClient> http)
      : endpoint_(std::move(endpoint)), http_(std::move(http)) {}
  base::Result<HttpResponse> send(const base::Context& ctx, const char* method,
                                  const std::string& url, std::optional<std::string> body,
                                  std::string_view bearer) const;
  base::Result<base::Json> call(const base::Context& ctx, const char* method,
                                const std::string& url, std::optional<std::string> body,
                                std::string_view bearer) const;

  Endpoint endpoint_;
  std::shared_ptr<HttpClient> http_;
};

// How a reply becomes a JSON document or an error: a 2xx body must be whole JSON (else
// ErrUnexpectedResponse), any other status is an HTTPError with the body's "error" string.
base::Result<base::Json> ReadReply(long status, std::string_view body, bool cut = false);

// The reply readers of the calls, from a 2xx body's document.
base::Result<std::vector<DeviceInfo>> ReadDevices(const base::Json& reply);
base::Result<std::vector<DeviceSSHKey>> ReadSSHKeys(const base::Json& reply);
base::Result<signal::ConnectionGrant> ReadGrant(const base::Json& reply);
base::Result<TurnCredentials> ReadTurn(const base::Json& reply);
base::Result<EnrollBeginResponse> ReadEnrollBegin(const base::Json& reply);
base::Result<EnrollCompleteResponse> ReadEnrollComplete(const base::Json& reply);
// The "server" flag of a server-mode reply and the "recorded" flag of a report reply.
base::Result<bool> ReadServerMode(const base::Json& reply);
base::Result<bool> ReadRecorded(const base::Json& reply);
// Any JSON object.
base::Status ReadAnyObject(const base::Json& reply);

}  // namespace halvorn::p2p::controlplane

#include "p2p/controlplane/controlplane.h"

namespace halvorn::p2p::controlplane {
namespace {

struct EnrollBeginRequest {
  std::string Code;
  std::string DevicePubkey;
  std::optional<std::string> DeviceName;
  std::optional<std::string> Capability;
};
constexpr auto describe(base::RecordOf<EnrollBeginRequest>) {
  using R = EnrollBeginRequest;
  return base::Record("EnrollBeginRequest", base::Field("code", &R::Code),
                      base::Field("devicePubkey", &R::DevicePubkey),
                      base::Field("deviceName", &R::DeviceName),
                      base::Field("capability", &R::Capability));
}

struct EnrollCompleteRequest {
  std::string ChallengeID;
  std::string Signature;
};
constexpr auto describe(base::RecordOf<EnrollCompleteRequest>) {
  return base::Record("EnrollCompleteRequest",
                      base::Field("challengeId", &EnrollCompleteRequest::ChallengeID),
                      base::Field("signature", &EnrollCompleteRequest::Signature));
}

struct ConnectionRequest {
  std::string DeviceID;
};
constexpr auto describe(base::RecordOf<ConnectionRequest>) {
  return base::Record("ConnectionRequest", base::Field("deviceId", &ConnectionRequest::DeviceID));
}

struct ServerModeRequest {
  bool Enabled = false;
};
constexpr auto describe(base::RecordOf<ServerModeRequest>) {
  return base::Record("ServerModeRequest", base::Field("enabled", &ServerModeRequest::Enabled));
}

struct SSHKeyUpload {
  std::string SSHPublicKey;
  std::string SSHUsername;
};
constexpr auto describe(base::RecordOf<SSHKeyUpload>) {
  return base::Record("SSHKeyUpload", base::Field("sshPublicKey", &SSHKeyUpload::SSHPublicKey),
                      base::Field("sshUsername", &SSHKeyUpload::SSHUsername));
}

// "/v1/connections/<id>/<action>" with the id as one encoded segment.
std::string connectionPath(std::string_view id, std::string_view action) {
  return "/v1/connections/" + EscapeSegment(id) + "/" + std::string(action);
}

template <typename T>
base::Result<T> then(base::Result<base::Json> doc, base::Result<T> (*read)(const base::Json&)) {
  if (!doc) return base::Fail(doc.error());
  return read(*doc);
}

}  // namespace

Client Client::New(Endpoint endpoint, std::shared_ptr<HttpClient> http) {
  if (!http) http = NewHttpClient();
  return Client(std::move(endpoint), std::move(http));
}

base::Result<HttpResponse> Client::send(const base::Context& ctx, const char* method,
                                        const std::string& url, std::optional<std::string> body,
                                        std::string_view bearer) const {
  HttpRequest req;
  req.Method = method;
  req.URL = url;
  req.Headers.emplace_back("Accept", "application/json");
  if (body) req.Headers.emplace_back("Content-Type", "application/json");
  if (!bearer.empty()) req.Headers.emplace_back("Authorization", "Bearer " + std::string(bearer));
  req.Body = std::move(body);
  auto resp = http_->Do(ctx, req);
  if (!resp) return base::Fail(resp.error().Wrap(kServiceHost));
  return resp;
}

base::Result<base::Json> Client::call(const base::Context& ctx, const char* method,
                                      const std::string& url, std::optional<std::string> body,
                                      std::string_view bearer) const {
  auto resp = send(ctx, method, url, std::move(body), bearer);
  if (!resp) return base::Fail(resp.error());
  return ReadReply(resp->Status, resp->Body, resp->Cut);
}

base::Result<EnrollBeginResponse> Client::EnrollBegin(const base::Context& ctx,
                                                      std::string_view code,
                                                      std::string_view devicePubkey,
                                                      std::optional<std::string> deviceName,
                                                      std::optional<std::string> capability) const {
  EnrollBeginRequest req{std::string(code), std::string(devicePubkey), std::move(deviceName),
                         std::move(capability)};
  return then(call(ctx, "POST", endpoint_.URL("/v1/devices/enroll"),
                   base::WriteJSON(base::ToJson(req)), ""),
              ReadEnrollBegin);
}

base::Result<EnrollCompleteResponse> Client::EnrollComplete(const base::Context& ctx,
                                                            std::string_view challengeID,
                                                            std::string_view signature) const {
  EnrollCompleteRequest req{std::string(challengeID), std::string(signature)};
  return then(call(ctx, "POST", endpoint_.URL("/v1/devices/enroll"),
                   base::WriteJSON(base::ToJson(req)), ""),
              ReadEnrollComplete);
}

base::Result<std::vector<DeviceInfo>> Client::ListDevices(const base::Context& ctx,
                                                          std::string_view bearer) const {
  return then(call(ctx, "GET", endpoint_.URL("/v1/devices"), std::nullopt, bearer), ReadDevices);
}

base::Result<signal::ConnectionGrant> Client::RequestConnection(const base::Context& ctx,
                                                                std::string_view bearer,
                                                                std::string_view deviceID) const {
  ConnectionRequest req{std::string(deviceID)};
  return then(call(ctx, "POST", endpoint_.URL("/v1/connections"),
                   base::WriteJSON(base::ToJson(req)), bearer),
              ReadGrant);
}

base::Result<bool> Client::SetServerMode(const base::Context& ctx, std::string_view bearer,
                                         bool enabled) const {
  ServerModeRequest req{enabled};
  return then(call(ctx, "POST", endpoint_.URL("/v1/devices/server-mode"),
                   base::WriteJSON(base::ToJson(req)), bearer),
              ReadServerMode);
}

base::Result<TurnCredentials> Client::TurnCredentials(const base::Context& ctx,
                                                      std::string_view bearer,
                                                      std::string_view connectionID) const {
  auto resp =
      send(ctx, "POST", endpoint_.EscapedURL(connectionPath(connectionID, "turn-credentials")),
           "{}", bearer);
  if (!resp) return base::Fail(resp.error());
  if (resp->Status == 503) return base::Fail(ErrTurnUnavailable);
  return then(ReadReply(resp->Status, resp->Body, resp->Cut), ReadTurn);
}

base::Result<bool> Client::Complete(const base::Context& ctx, std::string_view bearer,
                                    std::string_view connectionID,
                                    const ConnectionReport& report) const {
  return then(call(ctx, "POST", endpoint_.EscapedURL(connectionPath(connectionID, "complete")),
                   base::WriteJSON(base::ToJson(report)), bearer),
              ReadRecorded);
}

base::Result<std::vector<DeviceSSHKey>> Client::ListSSHKeys(const base::Context& ctx,
                                                            std::string_view bearer) const {
  return then(call(ctx, "GET", endpoint_.URL("/v1/devices/ssh-keys"), std::nullopt, bearer),
              ReadSSHKeys);
}

base::Status Client::UploadSSHKey(const base::Context& ctx, std::string_view bearer,
                                  std::string_view publicKeyLine,
                                  std::string_view loginName) const {
  SSHKeyUpload req{std::string(publicKeyLine), std::string(loginName)};
  auto doc = call(ctx, "POST", endpoint_.URL("/v1/devices/ssh-key"),
                  base::WriteJSON(base::ToJson(req)), bearer);
  if (!doc) return base::Fail(doc.error());
  return ReadAnyObject(*doc);
}

}  // namespace halvorn::p2p::controlplane

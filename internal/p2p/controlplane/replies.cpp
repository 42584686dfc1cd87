#include "base/strings.h"
#include "p2p/controlplane/controlplane.h"

namespace halvorn::p2p::controlplane {

namespace {

std::string prefixed(std::string_view text) { return fmt::format("{}: {}", kServiceHost, text); }

}  // namespace

const base::Error ErrUnexpectedResponse = base::Error::Sentinel(prefixed("unexpected response"));
const base::Error ErrTurnUnavailable = base::Error::Sentinel(prefixed("TURN unavailable"));
const base::Error ErrHTTPStatus = base::Error::Sentinel("HTTP status");

base::Error MakeHTTPError(int status, std::string_view code) {
  std::string text = code.empty() ? prefixed(fmt::format("HTTP {}", status))
                                  : prefixed(fmt::format("HTTP {} ({})", status, code));
  return ErrHTTPStatus.WrapAs(std::move(text));
}

std::optional<HTTPError> AsHTTPError(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (!e->Cause() || !(*e->Cause() == ErrHTTPStatus)) continue;
    std::string_view text = e->Message();
    std::string lead = prefixed("HTTP ");
    if (!text.starts_with(lead)) return std::nullopt;
    text.remove_prefix(lead.size());
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    auto status = base::ParseInt(text.substr(0, digits));
    if (!status) return std::nullopt;
    HTTPError h{static_cast<int>(*status), ""};
    std::string_view rest = text.substr(digits);
    if (rest.starts_with(" (") && rest.ends_with(')'))
      h.Code = std::string(rest.substr(2, rest.size() - 3));
    return h;
  }
  return std::nullopt;
}

base::Result<base::Json> ReadReply(long status, std::string_view body, bool cut) {
  bool ok = false;
  base::Json doc = base::ParseJSON(body, &ok);
  if (status >= 200 && status <= 299) {
    if (!ok || cut) return base::Fail(ErrUnexpectedResponse);
    return doc;
  }
  std::string code;
  if (ok && doc.is_object()) {
    auto it = doc.find("error");
    if (it != doc.end() && it->is_string()) code = it->get<std::string>();
  }
  return base::Fail(MakeHTTPError(static_cast<int>(status), code));
}

namespace {

struct DevicesReply {
  std::optional<std::vector<DeviceInfo>> Devices;
};
constexpr auto describe(base::RecordOf<DevicesReply>) {
  return base::Record("DevicesReply", base::Field("devices", &DevicesReply::Devices));
}

struct KeysReply {
  std::optional<std::vector<DeviceSSHKey>> Keys;
};
constexpr auto describe(base::RecordOf<KeysReply>) {
  return base::Record("KeysReply", base::Field("keys", &KeysReply::Keys));
}

struct GrantReply {
  std::optional<signal::ConnectionGrant> Connection;
};
constexpr auto describe(base::RecordOf<GrantReply>) {
  return base::Record("GrantReply", base::Field("connection", &GrantReply::Connection));
}

struct TurnReply {
  std::optional<TurnCredentials> Turn;
};
constexpr auto describe(base::RecordOf<TurnReply>) {
  return base::Record("TurnReply", base::Field("turn", &TurnReply::Turn));
}

struct ServerModeReply {
  bool OK = false;
  bool Server = false;
};
constexpr auto describe(base::RecordOf<ServerModeReply>) {
  return base::Record("ServerModeReply", base::Field("ok", &ServerModeReply::OK),
                      base::Field("server", &ServerModeReply::Server));
}

struct CompleteReply {
  bool OK = false;
  bool Recorded = false;
};
constexpr auto describe(base::RecordOf<CompleteReply>) {
  return base::Record("CompleteReply", base::Field("ok", &CompleteReply::OK),
                      base::Field("recorded", &CompleteReply::Recorded));
}

template <typename T>
base::Result<T> readAs(const base::Json& reply) {
  T r{};
  if (!base::FromJson(reply, r)) return base::Fail(ErrUnexpectedResponse);
  return r;
}

}  // namespace

base::Result<std::vector<DeviceInfo>> ReadDevices(const base::Json& reply) {
  auto r = readAs<DevicesReply>(reply);
  if (!r) return base::Fail(r.error());
  if (!r->Devices) return base::Fail(ErrUnexpectedResponse);
  return std::move(*r->Devices);
}

base::Result<std::vector<DeviceSSHKey>> ReadSSHKeys(const base::Json& reply) {
  auto r = readAs<KeysReply>(reply);
  if (!r) return base::Fail(r.error());
  if (!r->Keys) return base::Fail(ErrUnexpectedResponse);
  return std::move(*r->Keys);
}

base::Result<signal::ConnectionGrant> ReadGrant(const base::Json& reply) {
  auto r = readAs<GrantReply>(reply);
  if (!r) return base::Fail(r.error());
  if (!r->Connection) return base::Fail(ErrUnexpectedResponse);
  return std::move(*r->Connection);
}

base::Result<TurnCredentials> ReadTurn(const base::Json& reply) {
  auto r = readAs<TurnReply>(reply);
  if (!r) return base::Fail(r.error());
  if (!r->Turn) return base::Fail(ErrUnexpectedResponse);
  // An absent list and a null one both mean the control plane sent no relays at all.
  const base::Json& turn = *reply.find("turn");
  auto urls = turn.find("urls");
  if (urls == turn.end() || urls->is_null()) return base::Fail(ErrUnexpectedResponse);
  return std::move(*r->Turn);
}

base::Result<EnrollBeginResponse> ReadEnrollBegin(const base::Json& reply) {
  return readAs<EnrollBeginResponse>(reply);
}

base::Result<EnrollCompleteResponse> ReadEnrollComplete(const base::Json& reply) {
  return readAs<EnrollCompleteResponse>(reply);
}

base::Result<bool> ReadServerMode(const base::Json& reply) {
  auto r = readAs<ServerModeReply>(reply);
  if (!r) return base::Fail(r.error());
  return r->Server;
}

base::Result<bool> ReadRecorded(const base::Json& reply) {
  auto r = readAs<CompleteReply>(reply);
  if (!r) return base::Fail(r.error());
  return r->Recorded;
}

base::Status ReadAnyObject(const base::Json& reply) {
  if (!reply.is_object()) return base::Fail(ErrUnexpectedResponse);
  return {};
}

}  // namespace halvorn::p2p::controlplane

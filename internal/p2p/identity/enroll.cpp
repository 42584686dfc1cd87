#include "base/quote.h"
#include "base/strings.h"
#include "p2p/identity/identity.h"

namespace halvorn::p2p::identity {

std::vector<std::string> AllowedControlPlaneHosts() {
  return AllowedControlPlaneHosts(settings::Default());
}

std::vector<std::string> AllowedControlPlaneHosts(settings::Store& store) {
  std::vector<std::string> hosts;
  base::Json list;
  if (!store.Get(settings::kP2PControlPlaneHosts, &list) || !list.is_array()) return hosts;
  for (const auto& h : list) {
    if (h.is_string()) hosts.push_back(h.get<std::string>());
  }
  return hosts;
}

base::Status CheckEnrollBase(const controlplane::Endpoint& endpoint,
                             const std::vector<std::string>& allowedHosts) {
  const controlplane::URL& base = endpoint.Base();
  std::string shown = base::Quote(endpoint.String());
  if (base.User) {
    return base::Failf("refused control-plane base {}: it carries user information", shown);
  }
  std::string host = base.Hostname();
  if (controlplane::IsLoopbackHost(host)) return {};
  if (base::EqualFoldASCII(host, controlplane::kServiceHost)) return {};
  for (const auto& allowed : allowedHosts) {
    if (base::EqualFoldASCII(host, allowed)) return {};
  }
  return base::Failf("refused control-plane base {}: not a known control plane", shown);
}

base::Result<Record> Enroll(const base::Context& ctx, std::string_view code,
                            std::string_view apiBase, std::optional<std::string> deviceName,
                            std::optional<std::string> capability,
                            std::shared_ptr<controlplane::HttpClient> http) {
  auto endpoint = controlplane::NewEndpoint(apiBase);
  if (!endpoint) return base::Fail(endpoint.error());
  if (auto st = CheckEnrollBase(*endpoint, AllowedControlPlaneHosts()); !st) {
    return base::Fail(st.error());
  }
  auto client = controlplane::Client::New(*endpoint, std::move(http));
  auto key = NewSigningKey();
  if (!key) return base::Fail(key.error());

  auto begin = client.EnrollBegin(ctx, code, key->PublicKeyHex(), std::move(deviceName),
                                  std::move(capability));
  if (!begin) return base::Fail(begin.error());
  // The payload is signed exactly as the control plane sent it.
  auto signature = key->SignBase64(begin->SignPayload);
  if (!signature) return base::Fail(signature.error());
  auto done = client.EnrollComplete(ctx, begin->ChallengeID, *signature);
  if (!done) return base::Fail(done.error());

  Record r;
  r.PrivateKeyHex = key->PrivateKeyHex();
  r.DeviceToken = done->DeviceToken;
  if (done->DeviceTokenExpiresAt) {
    if (auto t = ParseISO8601(*done->DeviceTokenExpiresAt))
      r.DeviceTokenExpiresAt = ReferenceDate{*t};
  }
  r.DeviceID = done->DeviceID;
  r.Capability = done->Capability;
  r.OrgSlug = done->OrgSlug;
  r.OrgKind = done->OrgKind;
  r.APIBase = endpoint->String();
  if (auto st = Store(r); !st) return base::Fail(st.error());
  return r;
}

}  // namespace halvorn::p2p::identity

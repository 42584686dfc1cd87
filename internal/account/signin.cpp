#include "account/signin.h"

#include <openssl/rand.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "account/account.h"
#include "base/fspath.h"
#include "base/strings.h"
#include "base/wholefile.h"
#include "logx/logx.h"
#include "p2p/controlplane/url.h"
#include "paths/paths.h"

namespace halvorn::account {

namespace identity = p2p::identity;

const base::Error ErrNotALink = base::Error::Sentinel("That isn't an enrollment link or code.");
const base::Error ErrIgnoredLink =
    base::Error::Sentinel("ignored an enroll link this machine didn't start");

bool isHandoffLink(std::string_view text) {
  auto u = p2p::controlplane::ParseURL(base::TrimSpace(text));
  return u && base::EqualFoldASCII(u->Scheme, "tandrel-agent-host");
}

bool statePending(std::string_view text, const std::optional<std::string>& pending) {
  auto state = identity::QueryValue(text, "state");
  return state && !state->empty() && pending && !pending->empty() && *pending == *state;
}

LinkDecision decideHandoff(std::string_view link, const std::optional<std::string>& pending) {
  auto parsed = identity::ParseLink(link);
  if (!parsed) return {};
  bool ours = isHandoffLink(link) && statePending(link, pending);
  return {ours ? LinkAction::kRedeem : LinkAction::kIgnore, std::move(*parsed)};
}

LinkDecision decideManual(std::string_view text, const std::optional<std::string>& pending) {
  auto parsed = identity::ParseLink(text);
  if (!parsed) return {};
  bool needsState = identity::QueryValue(text, "state").has_value() || isHandoffLink(text);
  bool redeem = !needsState || statePending(text, pending);
  return {redeem ? LinkAction::kRedeem : LinkAction::kIgnore, std::move(*parsed)};
}

base::Result<std::string> newState() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return base::Failf("the system's random source failed");
  }
  return base::FormatUUIDv4(b);
}

std::string signInURL(std::string_view state) {
  return fmt::format("{}/app/enroll?capability={}&state={}&app={}", kSignInOrigin, kCapability,
                     base::PercentEncode(state), kCapability);
}

std::string PendingStateFile() { return paths::PendingEnrollState(); }

namespace {

std::optional<std::string> readPendingState() {
  auto text = base::ReadWholeFile(PendingStateFile());
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

base::Result<std::string> Account::BeginSignIn() {
  auto state = newState();
  if (!state) return base::Fail(state.error());
  if (auto st = paths::MakeDirs(paths::DataDir()); !st) return base::Fail(st.error());
  if (auto st = paths::WriteSecretFile(PendingStateFile(), *state); !st) {
    return base::Fail(st.error());
  }
  setError("");
  std::string url = signInURL(*state);
  if (cfg_.OpenURL) {
    if (auto st = cfg_.OpenURL(url); !st) {
      logx::Printf("p2p: opening the enroll page failed: {}", st.error());
    }
  }
  return url;
}

base::Status Account::notALink() {
  setError(ErrNotALink.Message());
  return base::Fail(ErrNotALink);
}

base::Status Account::ignored() {
  logx::Printf("p2p: ignored an enroll link we didn't start");
  return base::Fail(ErrIgnoredLink);
}

base::Status Account::CompleteHandoff(std::string_view link) {
  auto d = decideHandoff(link, readPendingState());
  if (d.Action == LinkAction::kNotALink) return notALink();
  if (d.Action == LinkAction::kIgnore) return ignored();
  return redeem(d.Link.Code, d.Link.APIBase);
}

base::Status Account::CompleteManual(std::string_view text) {
  auto d = decideManual(text, readPendingState());
  if (d.Action == LinkAction::kNotALink) return notALink();
  if (d.Action == LinkAction::kIgnore) return ignored();
  return redeem(d.Link.Code, d.Link.APIBase);
}

base::Status Account::redeem(const std::string& code, const std::string& apiBase) {
  // A state is good for one redemption.
  std::error_code ignore;
  std::filesystem::remove(base::FsPath(PendingStateFile()), ignore);
  bool wasServing = broker_->Serving();
  broker_->StopServing();
  stopKeySync();
  {
    std::lock_guard lk(mu_);
    enrolling_ = true;
  }
  auto record = identity::Enroll(life().WithTimeout(kEnrollLimit), code, apiBase, machineName(),
                                 std::nullopt, cfg_.HTTP);
  {
    std::lock_guard lk(mu_);
    enrolling_ = false;
  }
  if (!record) {
    setError("Sign-in failed: " + record.error().Message());
    logx::Printf("p2p: enroll failed: {}", record.error());
    if (wasServing) {
      logx::Printf("p2p: still enrolled as before: serving again");
      Start();
    }
    return base::Fail(record.error());
  }
  setError("");
  logx::Printf("p2p: enrolled as device {}", record->DeviceID.substr(0, 8));
  Start();
  return {};
}

}  // namespace halvorn::account

// The /halvorn/ verbs' request bodies, each described once and read leniently: a value of the
// wrong kind, a null and an absent key all leave a field at its default.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/lenient.h"
#include "base/record.h"

namespace halvorn::daemon {

// enroll and enroll-callback: "link", or "url" when the link is empty.
struct LinkBody {
  std::string Link;
  std::string URL;
  const std::string& Target() const { return Link.empty() ? URL : Link; }
};
constexpr auto describe(base::RecordOf<LinkBody>) {
  namespace l = base::lenient;
  return base::Record("LinkBody", base::Field<l::String>("link", &LinkBody::Link),
                      base::Field<l::String>("url", &LinkBody::URL));
}

// servers.
struct ServersBody {
  bool Refresh = false;
};
constexpr auto describe(base::RecordOf<ServersBody>) {
  return base::Record("ServersBody",
                      base::Field<base::lenient::Bool>("refresh", &ServersBody::Refresh));
}

// attach: the id is required; an empty name or user comes from the account's server list. The
// list's entries read the same way.
struct DeviceBody {
  std::string ID;
  std::string Name;
  std::string User;
};
constexpr auto describe(base::RecordOf<DeviceBody>) {
  namespace l = base::lenient;
  return base::Record("DeviceBody", base::Field<l::String>("id", &DeviceBody::ID),
                      base::Field<l::String>("name", &DeviceBody::Name),
                      base::Field<l::String>("user", &DeviceBody::User));
}

// detach: forgetting the pin is the default.
struct DetachBody {
  bool Forget = true;
};
constexpr auto describe(base::RecordOf<DetachBody>) {
  return base::Record("DetachBody",
                      base::Field<base::lenient::Bool>("forget", &DetachBody::Forget));
}

// approvals: without a level nothing is stored.
struct ApprovalsBody {
  std::string Tool;
  std::string Level;
};
constexpr auto describe(base::RecordOf<ApprovalsBody>) {
  namespace l = base::lenient;
  return base::Record("ApprovalsBody", base::Field<l::String>("tool", &ApprovalsBody::Tool),
                      base::Field<l::String>("level", &ApprovalsBody::Level));
}

// agents/log, agents/signin and agents/signin-state.
struct ToolBody {
  std::string Tool;
};
constexpr auto describe(base::RecordOf<ToolBody>) {
  return base::Record("ToolBody", base::Field<base::lenient::String>("tool", &ToolBody::Tool));
}

// agents/signin-code.
struct SigninCodeBody {
  std::string Tool;
  std::string Code;
};
constexpr auto describe(base::RecordOf<SigninCodeBody>) {
  namespace l = base::lenient;
  return base::Record("SigninCodeBody", base::Field<l::String>("tool", &SigninCodeBody::Tool),
                      base::Field<l::String>("code", &SigninCodeBody::Code));
}

// new-session: an empty tool starts claude.
struct NewSessionBody {
  std::string Tool = "claude";
  std::string Cwd;
};
constexpr auto describe(base::RecordOf<NewSessionBody>) {
  namespace l = base::lenient;
  return base::Record("NewSessionBody",
                      base::Field<l::NonEmptyString>("tool", &NewSessionBody::Tool),
                      base::Field<l::String>("cwd", &NewSessionBody::Cwd));
}

// machine-name: any string, "" too, is the new name; without one the name stays.
struct MachineNameBody {
  std::optional<std::string> Name;
};
constexpr auto describe(base::RecordOf<MachineNameBody>) {
  return base::Record("MachineNameBody",
                      base::Field<base::lenient::String>("name", &MachineNameBody::Name));
}

// panehost-stop.
struct StopHostBody {
  bool Force = false;
};
constexpr auto describe(base::RecordOf<StopHostBody>) {
  return base::Record("StopHostBody",
                      base::Field<base::lenient::Bool>("force", &StopHostBody::Force));
}

// install-state.
struct InstallStateBody {
  bool Rescan = false;
};
constexpr auto describe(base::RecordOf<InstallStateBody>) {
  return base::Record("InstallStateBody",
                      base::Field<base::lenient::Bool>("rescan", &InstallStateBody::Rescan));
}

// agents/install: the string items of "ids" in order, then "id" when it is a string ("" too).
struct InstallBody {
  std::vector<std::string> IDs;
  std::optional<std::string> ID;
  std::vector<std::string> All() const {
    std::vector<std::string> ids = IDs;
    if (ID) ids.push_back(*ID);
    return ids;
  }
};
constexpr auto describe(base::RecordOf<InstallBody>) {
  namespace l = base::lenient;
  return base::Record("InstallBody", base::Field<l::Items<l::String>>("ids", &InstallBody::IDs),
                      base::Field<l::String>("id", &InstallBody::ID));
}

}  // namespace halvorn::daemon

#include "base/record.h"
#include "machinelink/machinelink.h"

namespace halvorn::machinelink {
namespace {

struct DeviceJSON {
  std::string ID;
  std::string Name;
  std::string User;
};

constexpr auto describe(base::RecordOf<DeviceJSON>) {
  return base::Record("deviceJSON", base::Field("id", &DeviceJSON::ID),
                      base::Field("name", &DeviceJSON::Name),
                      base::Field("user", &DeviceJSON::User));
}

}  // namespace

base::Json MarshalJSON(const Target& t) {
  base::Json j = base::Json::object();
  j["device"] = base::ToJson(DeviceJSON{t.ID, t.Name, t.User});
  return j;
}

base::Result<Target> UnmarshalJSON(const base::Json& j) {
  if (!j.is_object()) return base::Failf("machinelink: unknown target");
  if (j.contains("device")) {
    DeviceJSON d;
    if (auto read = base::FromJson(j["device"], d); !read) return base::Fail(read.error());
    return Target{d.ID, d.Name, d.User};
  }
  if (j.contains("local")) return base::Failf("machinelink: a local target can't be attached here");
  return base::Failf("machinelink: unknown target");
}

base::Json ToJson(const Status& s) {
  base::Json j = base::Json::object();
  if (s.Target) j["target"] = MarshalJSON(*s.Target);
  j["linked"] = s.Linked;
  j["awaitingApproval"] = s.AwaitingApproval;
  if (!s.Error.empty()) j["error"] = s.Error;
  return j;
}

}  // namespace halvorn::machinelink

#include "base/utf8.h"
#include "control/api.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "sysinfo/sysinfo.h"

namespace halvorn::control {
namespace {

// A stored name keeps at most this many characters.
constexpr size_t kMachineNameLimit = 60;

}  // namespace

std::string MachineName() {
  std::string stored;
  if (settings::Get(settings::kMachineName, &stored)) {
    std::string_view name = base::TrimUnicodeSpace(stored);
    if (!name.empty()) return std::string(name);
  }
  return sysinfo::DefaultMachineName();
}

void SetMachineName(std::string_view name) {
  std::string cut = base::FirstRunes(base::TrimUnicodeSpace(name), kMachineNameLimit);
  if (!cut.empty() && cut != sysinfo::DefaultMachineName()) {
    (void)settings::Set(settings::kMachineName, base::Json(cut));
  } else {
    (void)settings::Remove(settings::kMachineName);
  }
}

}  // namespace halvorn::control

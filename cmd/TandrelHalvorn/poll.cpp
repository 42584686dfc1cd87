#include "poll.h"

#include <fmt/format.h>

namespace halvorn::tray {
namespace {

constexpr std::string_view kTitle = "Tandrel Halvorn";

// A JSON value as a default text form: strings as they are, null as "<nil>", numbers without a
// needless fraction, other values as compact JSON.
std::string valueText(const base::Json* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_float()) return fmt::format("{}", v->get<double>());
  return base::WriteJSON(*v);
}

const base::Json* member(const base::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool needsInput(const base::Json& state) {
  const base::Json* vms = member(state, "vms");
  if (vms == nullptr || !vms->is_array()) return false;
  for (const auto& vm : *vms) {
    const base::Json* tabs = member(vm, "tabs");
    if (tabs == nullptr || !tabs->is_array()) continue;
    for (const auto& tab : *tabs) {
      const base::Json* status = member(tab, "agentStatus");
      if (status != nullptr && status->is_string() && *status == "needsInput") return true;
    }
  }
  return false;
}

}  // namespace

TrayView ReadTrayView(int statusCode, const base::Json& status, const base::Json& state) {
  if (statusCode != 200) return {trayIdle, std::string(kTitle) + " — not running"};
  TrayView view{trayIdle, std::string(kTitle)};
  const base::Json* attach = member(status, "attach");
  const base::Json* linked = attach ? member(*attach, "linked") : nullptr;
  if (linked != nullptr && linked->is_boolean() && linked->get<bool>()) {
    view.State = trayAttached;
    const base::Json* target = member(*attach, "target");
    if (target != nullptr && target->is_object()) {
      const base::Json* device = member(*target, "device");
      const base::Json& named = device != nullptr && device->is_object() ? *device : *target;
      view.Tooltip += " — attached to " + valueText(member(named, "name"));
    }
  }
  if (needsInput(state)) {
    view.State = trayNeedsYou;
    view.Tooltip += " — an agent needs you";
  }
  return view;
}

std::string PollTriple(const TrayView& view, bool taskbarDark) {
  return fmt::format("{} {} {}", static_cast<int>(view.State), taskbarDark, view.Tooltip);
}

}  // namespace halvorn::tray

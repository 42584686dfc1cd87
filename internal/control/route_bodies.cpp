#include "control/route_bodies.h"

namespace halvorn::control {

bool PaneTargetCoder::Take(const base::Json& v, sessions::PaneTarget& out) {
  auto target = sessions::ParsePaneTarget(v);
  if (!target) return false;
  out = std::move(*target);
  return true;
}

}  // namespace halvorn::control

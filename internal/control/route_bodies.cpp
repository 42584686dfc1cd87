#include "control/route_bodies.h"

#include "base/utf8.h"

namespace halvorn::control {

bool PaneTargetCoder::Take(const base::Json& v, sessions::PaneTarget& out) {
  auto target = sessions::ParsePaneTarget(v);
  if (!target) return false;
  out = std::move(*target);
  return true;
}

std::optional<hooks::Report> DecodeHookReport(std::string_view raw) {
  // Invalid UTF-8 reads as U+FFFD, as the reporter's peers decode it.
  bool ok = false;
  base::Json j = base::ParseJSON(base::ToValidUTF8(raw), &ok);
  if (!ok || !j.is_object()) return std::nullopt;
  // A report always names its window; one without it would land on window 0.
  if (auto w = j.find("window"); w == j.end() || w->is_null()) return std::nullopt;
  hooks::Report r;
  if (!base::FromJson(j, r)) return std::nullopt;
  return r;
}

}  // namespace halvorn::control

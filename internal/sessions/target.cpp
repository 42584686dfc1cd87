#include <algorithm>

#include "sessions/panelink.h"
#include "sessions/sessions.h"
#include "sessions/typing.h"

namespace halvorn::sessions {
namespace {

// A string member: absent or null leaves it unset; any other type fails the decoding.
bool readText(const base::Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<PaneTarget> ParsePaneTarget(const base::Json& value) {
  if (value.is_null()) return std::nullopt;  // decodes as a target without a ref
  if (!value.is_object()) return std::nullopt;
  PaneTarget t;
  if (auto ref = value.find("ref"); ref != value.end() && !ref->is_null()) {
    if (!ref->is_object()) return std::nullopt;
    for (auto it = ref->begin(); it != ref->end(); ++it) {
      const base::Json& arg = it.value();
      if (!arg.is_object() && !arg.is_null()) return std::nullopt;
      base::Json held;
      if (arg.is_object()) {
        if (auto v = arg.find("_0"); v != arg.end()) held = *v;
      }
      t.Ref[it.key()] = std::move(held);
    }
  }
  if (!readText(value, "expectWorktree", t.ExpectWorktree) ||
      !readText(value, "expectDisplay", t.ExpectDisplay) ||
      !readText(value, "expectDisplayAlt", t.ExpectDisplayAlt) ||
      !readText(value, "expectWindowID", t.ExpectWindowID)) {
    return std::nullopt;
  }
  if (auto fg = value.find("foreground"); fg != value.end() && !fg->is_null()) {
    if (!fg->is_object()) return std::nullopt;
    t.Foreground = *fg;
  }
  if (t.Ref.size() != 1) return std::nullopt;
  return t;
}

int64_t resolveTarget(const std::vector<panes::Window>& windows, const PaneTarget& t) {
  if (t.Ref.size() != 1) return -1;
  const auto& [kind, arg] = *t.Ref.begin();
  if (kind == "index") {
    // A window index is small; a number that is not a whole one in range names no window.
    if (!arg.is_number()) return -1;
    double v = arg.get<double>();
    if (!(v > -1 && v < 9007199254740992.0)) return -1;
    const auto index = static_cast<int64_t>(v);
    for (const auto& w : windows) {
      if (w.Index == index) return w.Index;
    }
    return -1;
  }
  if (kind == "windowID") {
    if (!arg.is_string()) return -1;
    const auto& id = arg.get_ref<const std::string&>();
    for (const auto& w : windows) {
      if (w.ID == id) return w.Index;
    }
    return -1;
  }
  if (kind == "worktree") {
    // No branch is named "": an empty one would pick a window without a worktree.
    if (!arg.is_string() || arg.get_ref<const std::string&>().empty()) return -1;
    const auto& branch = arg.get_ref<const std::string&>();
    int64_t found = -1;
    for (const auto& w : windows) {
      if (windowOption(w, "@worktree") == branch) found = std::max(found, w.Index);
    }
    return found;
  }
  return -1;
}

}  // namespace halvorn::sessions

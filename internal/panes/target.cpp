#include "panes/target.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace halvorn::panes {
namespace {

base::Error noTarget(const WindowTarget& t) {
  std::string what = t.Index ? std::to_string(*t.Index) : "";
  if (!t.PaneID.empty()) what += (what.empty() ? "" : ".") + t.PaneID;
  return ErrNoWindow.WrapAs(
      fmt::format("{}: {}", ErrNoWindow.Message(), what.empty() ? "current" : what));
}

}  // namespace

base::Result<int64_t> ResolveTarget(std::span<const WindowKey> windows,
                                    const WindowTarget& target) {
  const WindowKey* firstVisible = nullptr;
  for (const WindowKey& w : windows) {
    if (target.Index) {
      if (w.Index == *target.Index && (target.PaneID.empty() || w.PaneID == target.PaneID))
        return w.Index;
    } else if (!target.PaneID.empty()) {
      if (w.PaneID == target.PaneID) return w.Index;
    } else if (!w.Hidden) {
      if (w.Active) return w.Index;
      if (!firstVisible) firstVisible = &w;
    }
  }
  if (!target.Index && target.PaneID.empty() && firstVisible) return firstVisible->Index;
  return base::Fail(noTarget(target));
}

base::Result<std::string> Client::CaptureAt(const WindowTarget& target,
                                            const CaptureOptions& opts) {
  auto index = resolveByListing(target);
  if (!index) return base::Fail(index.error());
  return Capture(*index, opts);
}

base::Status Client::SendKeysAt(const WindowTarget& target, const std::vector<std::string>& keys,
                                bool literal) {
  auto index = resolveByListing(target);
  if (!index) return base::Fail(index.error());
  return SendKeys(*index, keys, literal);
}

base::Result<Window> Client::GetAt(const WindowTarget& target, bool brief) {
  auto index = resolveByListing(target);
  if (!index) return base::Fail(index.error());
  return brief ? GetBrief(*index) : Get(*index);
}

base::Result<int64_t> Client::resolveByListing(const WindowTarget& target) {
  auto list = ListBrief(true);
  if (!list) return base::Fail(list.error());
  std::stable_sort(list->begin(), list->end(),
                   [](const Window& a, const Window& b) { return a.Index < b.Index; });
  std::vector<WindowKey> keys;
  keys.reserve(list->size());
  for (const Window& w : *list) keys.push_back({w.Index, w.PaneID, w.Hidden, w.Active});
  return ResolveTarget(keys, target);
}

}  // namespace halvorn::panes

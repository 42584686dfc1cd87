#include "control/state_cache.h"

#include <cstdlib>
#include <string_view>

namespace halvorn::control {
namespace {

// The uptime as the build writes it. Every string in the document has its quotes escaped, so
// this text can only be the key itself.
constexpr std::string_view kUptimeAtZero = R"("uptimeSeconds":0)";

}  // namespace

std::string StateCache::Get(const StateInputs& inputs, int64_t uptime, const Build& build) {
  std::shared_ptr<const Kept> kept;
  {
    std::lock_guard lock(mu_);
    kept = kept_;
  }
  if (!kept || kept->inputs != inputs) {
    auto [doc, from] = build();
    const size_t at = doc.find(kUptimeAtZero);
    // Our own document always carries the key; a build without it is a bug here.
    if (at == std::string::npos) std::abort();
    const size_t value = at + kUptimeAtZero.size() - 1;
    auto fresh = std::make_shared<Kept>();
    fresh->inputs = std::move(from);
    fresh->head = doc.substr(0, value);
    fresh->tail = doc.substr(value + 1);
    kept = fresh;
    std::lock_guard lock(mu_);
    kept_ = std::move(fresh);
  }
  const std::string up = std::to_string(uptime);
  std::string out;
  out.reserve(kept->head.size() + up.size() + kept->tail.size());
  out += kept->head;
  out += up;
  out += kept->tail;
  return out;
}

}  // namespace halvorn::control

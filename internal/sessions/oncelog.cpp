#include "sessions/oncelog.h"

#include "logx/logx.h"

namespace halvorn::sessions {
namespace {

// Distinct failure texts logged once each; past this many, new ones are no longer logged.
constexpr size_t kMaxLoggedTexts = 256;

}  // namespace

void OnceLog::Print(const std::string& line) {
  {
    std::lock_guard lock(mu_);
    if (logged_.size() >= kMaxLoggedTexts || !logged_.insert(line).second) return;
  }
  logx::Print(line);
}

}  // namespace halvorn::sessions

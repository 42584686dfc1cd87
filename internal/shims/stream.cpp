#include "shims/stream.h"

namespace halvorn::shims {

base::Status HeldOutput::Write(std::string_view bytes) {
  if (flushed_) return to_.Write(bytes);
  held_.append(bytes);
  return {};
}

base::Status HeldOutput::Flush() {
  if (flushed_) return {};
  flushed_ = true;
  std::string held = std::move(held_);
  held_.clear();
  if (held.empty()) return {};
  return to_.Write(held);
}

base::Status MessageOutput::Write(std::string_view bytes) {
  (void)results_.Flush();
  return to_.Write(bytes);
}

}  // namespace halvorn::shims

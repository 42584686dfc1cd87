#include "shims/tmux/gaps.h"

#include "base/quote.h"
#include "base/utf8.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "shims/tmux/files.h"

namespace halvorn::shims {
namespace {

// Marker names keep this much of the argument; the folder stays readable and names short.
constexpr size_t kMarkerArgChars = 64;

bool markerSafe(char32_t r) {
  return r == '-' || r == '_' || (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') ||
         (r >= 'A' && r <= 'Z');
}

}  // namespace

std::string gapMarkerName(std::string_view tool, std::string_view arg) {
  std::string safe;
  while (!arg.empty() && safe.size() < kMarkerArgChars) {
    base::Rune r = base::DecodeRune(arg);
    arg.remove_prefix(static_cast<size_t>(r.size));
    safe += markerSafe(r.value) ? static_cast<char>(r.value) : '_';
  }
  return std::string(tool) + "-" + safe;
}

void logUnknown(std::string_view tool, std::string_view arg) {
  std::string dir = paths::Join({paths::LogsDir(), "shim-gaps"});
  if (!paths::MakeDirs(dir)) return;
  if (!createExclusive(paths::Join({dir, gapMarkerName(tool, arg)}))) return;
  logx::Printf("{} shim: unsupported {} (first use on this machine)", tool, base::Quote(arg));
}

}  // namespace halvorn::shims

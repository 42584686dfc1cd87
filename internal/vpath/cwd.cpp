#include "base/utf8.h"
#include "vpath/vpath.h"

namespace halvorn::vpath {
namespace {

bool allowedASCII(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == ' ' ||
         r == '-' || r == '_' || r == '.' || r == '/' || r == '+';
}

bool allowed(char32_t r) {
  if (r < 0x80) return allowedASCII(r);
  if (r >= 0x80 && r <= 0x9F) return false;
  return r != 0x2028 && r != 0x2029 && r != base::kReplacementChar;
}

}  // namespace

base::Status CheckCwd(std::string_view v) {
  if (v.empty()) return base::Fail(ErrBadFolderName);
  while (!v.empty()) {
    base::Rune r = base::DecodeRune(v);
    if (!allowed(r.value)) return base::Fail(ErrBadFolderName);
    v.remove_prefix(static_cast<size_t>(r.size));
  }
  return {};
}

}  // namespace halvorn::vpath

#include "winopen/winopen.h"

#include <algorithm>

#include "base/strings.h"

namespace halvorn::winopen {

bool IsWebAddress(const std::string& addr) {
  auto sep = addr.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = base::ToLowerASCII(addr.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = std::string_view(addr).substr(sep + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
    return false;
  }
  return std::none_of(addr.begin(), addr.end(),
                      [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace halvorn::winopen

#include <climits>
#include <cstdio>

#include "base/strings.h"
#include "roles.h"

namespace halvorn {

int attachWith(Args rest, int (*runAttach)(int window, bool passive)) {
  if (rest.empty()) {
    std::fputs("usage: tandrel-halvorn attach <window>\n", stderr);
    return 2;
  }
  auto window = base::ParseInt(rest[0]);
  if (!window || *window < INT_MIN || *window > INT_MAX) {
    std::fputs("attach: window must be a number\n", stderr);
    return 2;
  }
  bool passive = rest.size() > 1 && rest[1] == "--passive";
  return runAttach(static_cast<int>(*window), passive);
}

}  // namespace halvorn

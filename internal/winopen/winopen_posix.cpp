#include "base/detached.h"
#include "base/quote.h"
#include "winopen/winopen.h"

namespace halvorn::winopen {

base::Status URL(const std::string& addr) {
  if (!IsWebAddress(addr)) {
    return base::Failf("open {}: only http and https addresses can be opened", base::Quote(addr));
  }
  return base::StartDetached({"xdg-open", addr});
}

}  // namespace halvorn::winopen

#include "base/detached.h"
#include "panes/life/hostlife.h"

namespace halvorn::panes {

base::Status spawnHost(const std::string& path) { return base::StartDetached({path, "panehost"}); }

}  // namespace halvorn::panes

#include "base/detached.h"
#include "updater/install.h"

namespace halvorn::updater {

base::Status StartInstaller(const std::string& path) { return base::StartDetached({path, "/S"}); }

}  // namespace halvorn::updater

#include "install_binaries.h"

namespace halvorn {

// A hard link shares the running program's lock, which is what the copies exist to avoid.
bool linkAsCopy(const std::string&, const std::string&) { return false; }

}  // namespace halvorn

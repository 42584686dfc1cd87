#include "vpath/vpath.h"

namespace halvorn::vpath {

const base::Error ErrNetworkPath =
    base::Error::Sentinel("network paths (\\\\server\\share) aren't supported on this machine");
const base::Error ErrNoCounterpart =
    base::Error::Sentinel("path has no counterpart on this machine");
const base::Error ErrBadFolderName = base::Error::Sentinel(
    "folder name has characters Tandrel Kelm can't use (only letters, digits, space and -_./+)");

}  // namespace halvorn::vpath

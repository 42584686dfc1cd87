// Until the window menu joins: a shell or an unknown command ends at once with status 1.
#include "sshserver/menu_seam.h"

namespace halvorn::sshserver {

int runMenu(MenuSession&, const PanesConnector&, const std::string&) { return 1; }

}  // namespace halvorn::sshserver

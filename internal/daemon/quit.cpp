#include "daemon/quit.h"

namespace halvorn::daemon {

base::Signal& QuitChannel() {
  static base::Signal quit;
  return quit;
}

}  // namespace halvorn::daemon

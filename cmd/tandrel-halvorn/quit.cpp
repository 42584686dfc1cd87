#include "quit.h"

namespace halvorn {

base::Signal& QuitChannel() {
  static base::Signal quit;
  return quit;
}

}  // namespace halvorn

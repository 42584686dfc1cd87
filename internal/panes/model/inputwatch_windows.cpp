#include "panes/model/inputwatch.h"

namespace halvorn::panes {

// A console's output is read by a blocking call that waits on nothing else.
std::unique_ptr<InputWatch> newInputWatch() { return nullptr; }

}  // namespace halvorn::panes

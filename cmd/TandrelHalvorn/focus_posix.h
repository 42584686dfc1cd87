// Where the X keyboard focus is, apart from the files that use GTK alone (Xlib's macros clash
// with ours).
#pragma once

#include <gtk/gtk.h>

namespace halvorn::tray {

// True when another window than `window` (or one inside it) has the keyboard focus; false
// while no window has it.
bool focusElsewhere(GtkWidget* window);

}  // namespace halvorn::tray

#include "focus_posix.h"

#include <gdk/gdkx.h>

namespace halvorn::tray {

bool focusElsewhere(GtkWidget* window) {
  GdkWindow* gw = gtk_widget_get_window(window);
  if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) return true;  // no X: the toolkit's word stands
  Display* display = GDK_WINDOW_XDISPLAY(gw);
  Window own = GDK_WINDOW_XID(gw), focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return false;
  // The focus may sit in a window inside ours.
  for (Window w = focus; w != 0;) {
    if (w == own) return false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    if (parent == root) break;
    w = parent;
  }
  return true;
}

}  // namespace halvorn::tray

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host_posix.h"
#include "winutil/shell/shell.h"

namespace halvorn::tray {

base::Status writeShot(const HostPtr& h, const std::string& file) {
  GdkPixbuf* image = nullptr;
  std::string failure;
  winutil::OnUIThread([&] {
    if (h->window == nullptr) {
      failure = "window has no size";
      return;
    }
    // What the screen shows in the window's rectangle, read from the root window: the frame
    // and anything overlapping it included, as a capture of the screen would take it.
    GdkWindow* gw = gtk_widget_get_window(h->window);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    if (frame.width <= 0 || frame.height <= 0) {
      failure = "window has no size";
      return;
    }
    image = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame.x, frame.y, frame.width,
                                       frame.height);
    if (image == nullptr) failure = "window has no size";
  });
  if (image == nullptr) return base::Fail(base::Error(failure));
  gchar* png = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  bool encoded = gdk_pixbuf_save_to_buffer(image, &png, &size, "png", &err, nullptr);
  g_object_unref(image);
  if (!encoded) {
    std::string text = err ? err->message : "png";
    g_clear_error(&err);
    return base::Fail(base::Error(text));
  }
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0 && ::write(fd, png, size) == static_cast<ssize_t>(size);
  if (fd >= 0) ::close(fd);
  g_free(png);
  if (!ok) return base::Fail(base::Error(""));
  return {};
}

}  // namespace halvorn::tray

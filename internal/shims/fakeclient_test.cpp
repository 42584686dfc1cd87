#include "shims/fakeclient_test.h"

#include "base/env.h"
#include "base/tempdir.h"

namespace halvorn::shims {
namespace {

// Every call without an explicit folder goes to this private data folder.
const std::string kDataDir = [] {
  std::string dir = base::MakeTempDir("halvorn-shims-").value();
  base::Setenv("TANDREL_HALVORN_DATA", dir);
  return dir;
}();
struct RemoveDataDir {
  ~RemoveDataDir() { base::RemoveTree(kDataDir); }
} removeAtExit;

}  // namespace

const std::string& testDataDir() { return kDataDir; }

panes::Window window(int64_t index, std::string name, bool active) {
  panes::Window w;
  w.Index = index;
  w.ID = "@" + std::to_string(index);
  w.PaneID = "%" + std::to_string(index);
  w.Name = std::move(name);
  w.Active = active;
  w.Alive = true;
  w.Width = 80;
  w.Height = 24;
  w.TTY = "/dev/pty/tandrel-" + std::to_string(index);
  return w;
}

panes::Screen screen(int64_t height, int64_t cursorX, int64_t cursorY, bool cursorVisible,
                     bool altScreen) {
  panes::Screen s;
  s.Height = height;
  s.CursorX = cursorX;
  s.CursorY = cursorY;
  s.CursorVisible = cursorVisible;
  s.AltScreen = altScreen;
  return s;
}

panes::ClientInfo clientInfo(std::string id, std::string flags, std::string tty,
                             std::string session, base::SysTime activity) {
  panes::ClientInfo c;
  c.ID = std::move(id);
  c.Flags = std::move(flags);
  c.TTY = std::move(tty);
  c.Session = std::move(session);
  c.Activity = activity;
  return c;
}

}  // namespace halvorn::shims

#include "shims/fakeclient_test.h"

#include "base/env.h"
#include "base/tempdir.h"

namespace halvorn::shims {
namespace {

base::Error notHere(std::string_view op) { return base::Error("fake: " + std::string(op)); }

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

base::Result<std::unique_ptr<panes::Attachment>> FakeClient::Attach(int64_t, int64_t, int64_t,
                                                                    bool) {
  return base::Fail(notHere("attach"));
}
base::Result<std::unique_ptr<panes::Attachment>> FakeClient::AttachWith(
    const panes::AttachRequest&) {
  return base::Fail(notHere("attach"));
}
base::Result<std::string> FakeClient::Capture(int64_t, const panes::CaptureOptions&) {
  return base::Fail(notHere("capture"));
}
base::Status FakeClient::DeleteBuffer(const std::string&) { return base::Fail(notHere("delete")); }
base::Result<int64_t> FakeClient::DetachSession(const std::string&) {
  return base::Fail(notHere("detach"));
}
base::Result<panes::Window> FakeClient::found(int64_t index) {
  if (failList) return base::Fail(notHere("get"));
  for (const auto& w : windows) {
    if (w.Index == index) return w;
  }
  return base::Fail(panes::NoWindow(index));
}
base::Result<panes::Window> FakeClient::Get(int64_t index) {
  ++fullCalls;
  return found(index);
}
base::Result<panes::Window> FakeClient::GetBrief(int64_t index) {
  auto w = found(index);
  if (w) w->Command.clear();
  return w;
}
base::Status FakeClient::KillWindow(int64_t) { return base::Fail(notHere("kill")); }
base::Result<std::vector<panes::Window>> FakeClient::listed(bool includeHidden) {
  ++listCalls;
  if (failList) return base::Fail(notHere("list"));
  std::vector<panes::Window> out;
  for (const auto& w : windows) {
    if (includeHidden || !w.Hidden) out.push_back(w);
  }
  return out;
}
base::Result<std::vector<panes::Window>> FakeClient::List(bool includeHidden) {
  ++fullCalls;
  return listed(includeHidden);
}
base::Result<std::vector<panes::Window>> FakeClient::ListBrief(bool includeHidden) {
  auto list = listed(includeHidden);
  if (list) {
    for (auto& w : *list) w.Command.clear();
  }
  return list;
}
base::Result<std::vector<panes::ClientInfo>> FakeClient::ListClients() {
  if (failClients) return base::Fail(notHere("clients"));
  return attached;
}
base::Result<panes::Window> FakeClient::NewWindow(const panes::NewWindowRequest&) {
  return base::Fail(notHere("new"));
}
base::Status FakeClient::Paste(int64_t, const std::string&, bool, bool) {
  return base::Fail(notHere("paste"));
}
base::Status FakeClient::PasteBuffer(const std::string&, int64_t, bool, bool, bool) {
  return base::Fail(notHere("paste"));
}
base::Result<std::vector<panes::Proc>> FakeClient::ProcTable() {
  return base::Fail(notHere("procs"));
}
base::Status FakeClient::RefreshClient(const std::string&, std::optional<bool>, int64_t, int64_t) {
  return base::Fail(notHere("refresh"));
}
base::Status FakeClient::ResizeWindow(int64_t, int64_t, int64_t) {
  return base::Fail(notHere("resize"));
}
base::Result<panes::Screen> FakeClient::Screen(int64_t index) {
  ++screenCalls;
  auto it = screens.find(index);
  if (it == screens.end()) return base::Fail(panes::NoWindow(index));
  return it->second;
}
base::Status FakeClient::SelectWindow(int64_t) { return base::Fail(notHere("select")); }
base::Status FakeClient::SendKeys(int64_t, const std::vector<std::string>&, bool) {
  return base::Fail(notHere("send"));
}
base::Status FakeClient::SetBuffer(const std::string&, const std::string&) {
  return base::Fail(notHere("buffer"));
}
base::Status FakeClient::SetOption(int64_t, const std::string&, const std::string&) {
  return base::Fail(notHere("option"));
}
base::Result<panes::OptionResult> FakeClient::ShowOption(int64_t, const std::string&) {
  return base::Fail(notHere("option"));
}
base::Status FakeClient::UnsetOption(int64_t, const std::string&) {
  return base::Fail(notHere("option"));
}

}  // namespace halvorn::shims

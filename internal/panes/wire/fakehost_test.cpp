#include "panes/wire/fakehost_test.h"

#include <fmt/format.h>

namespace halvorn::panes {

using base::Result;
using base::Status;

namespace {

std::string targetText(const WindowTarget& t) {
  return (t.Index ? std::to_string(*t.Index) : "-") + " " + (t.PaneID.empty() ? "-" : t.PaneID);
}

}  // namespace

const std::string FakeHost::capturedAt =
    "<b>&amp;</b> \"quoted\" back\\slash\ttab\r\n\x01 caf\xc3\xa9 \xe2\x80\xa8 \xff"
    " end\n";

FakeHost::FakeHost() {
  Window first;
  first.ID = "@0";
  first.Name = "bash";
  first.Alive = true;
  model.windows.push_back(first);
  model.ScreenText(0) = "line1\nline2\n";
  model.programs[0] = std::make_shared<testing::FakeProgram>();
  model.AddWindow("one", "/").Hidden = true;
  model.AddWindow("two", "/").Active = true;
  Window& third = model.AddWindow("three", "/");
  third.Hidden = true;
  third.PaneID = "%5";
  model.ScreenText(3) = capturedAt;
  model.AddProc(2, 4242, "sleep 60");
  for (const char* id : {"client-1", "client-2", "client-3"}) {
    ClientInfo c;
    c.ID = id;
    c.Session = "tag";
    model.clients.push_back(c);
  }
  model.buffers["buffer0"] = "pasted";
}

Result<std::unique_ptr<Attachment>> FakeHost::Attach(int64_t index, int64_t cols, int64_t rows,
                                                     bool passive) {
  AttachRequest r;
  r.Index = index;
  r.Cols = cols;
  r.Rows = rows;
  r.Passive = passive;
  return AttachWith(r);
}

Result<std::unique_ptr<Attachment>> FakeHost::AttachWith(const AttachRequest& req) {
  record(fmt::format("attach {} {}x{} passive={} session={}", req.Index, req.Cols, req.Rows,
                     req.Passive, req.Session));
  return model.AttachWith(req);
}

Result<std::string> FakeHost::Capture(int64_t index, const CaptureOptions& o) {
  record(fmt::format("capture {} start={} join={}", index, o.Start ? *o.Start : 99, o.Join));
  return model.Capture(index, o);
}

Result<std::string> FakeHost::CaptureAt(const WindowTarget& t, const CaptureOptions& o) {
  record(fmt::format("capture-at {} join={}", targetText(t), o.Join));
  return model.CaptureAt(t, o);
}

Status FakeHost::DeleteBuffer(const std::string& name) {
  record("delete-buffer " + name);
  return model.DeleteBuffer(name);
}

Result<int64_t> FakeHost::DetachSession(const std::string& session) {
  record("detach-session " + session);
  return model.DetachSession(session);
}

Result<Window> FakeHost::Get(int64_t index) {
  record(fmt::format("get {}", index));
  return model.Get(index);
}

Result<Window> FakeHost::GetBrief(int64_t index) {
  record(fmt::format("get-brief {}", index));
  return model.GetBrief(index);
}

Result<Window> FakeHost::GetAt(const WindowTarget& t, bool brief) {
  record(fmt::format("get-at {} brief={}", targetText(t), brief));
  return model.GetAt(t, brief);
}

Status FakeHost::KillWindow(int64_t index) {
  record(fmt::format("kill-window {}", index));
  return model.KillWindow(index);
}

Result<std::vector<Window>> FakeHost::List(bool includeHidden) {
  record(fmt::format("list {}", includeHidden));
  return model.List(includeHidden);
}

Result<std::vector<Window>> FakeHost::ListBrief(bool includeHidden) {
  record(fmt::format("list-brief {}", includeHidden));
  return model.ListBrief(includeHidden);
}

Result<std::vector<ClientInfo>> FakeHost::ListClients() {
  record("list-clients");
  return model.ListClients();
}

Result<Window> FakeHost::NewWindow(const NewWindowRequest& req) {
  record(
      fmt::format("new-window {} argv={}{}", req.Name, fmt::join(req.Argv, ","),
                  req.SetEnv.empty() ? "" : fmt::format(" setEnv={}", fmt::join(req.SetEnv, ","))));
  return model.NewWindow(req);
}

Status FakeHost::Paste(int64_t index, const std::string& text, bool bracketed, bool raw) {
  record(fmt::format("paste {} {} {} {}", index, text, bracketed, raw));
  return model.Paste(index, text, bracketed, raw);
}

Status FakeHost::PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                             bool del) {
  record(fmt::format("paste-buffer {} {} {} {} {}", name, index, bracketed, raw, del));
  return model.PasteBuffer(name, index, bracketed, raw, del);
}

Result<std::vector<Proc>> FakeHost::ProcTable() {
  record("proc-table");
  return model.ProcTable();
}

Status FakeHost::RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                               int64_t rows) {
  record(fmt::format("refresh-client {} {} {}x{}", name,
                     passive ? (*passive ? "true" : "false") : "absent", cols, rows));
  return model.RefreshClient(name, passive, cols, rows);
}

Status FakeHost::ResizeWindow(int64_t index, int64_t cols, int64_t rows) {
  record(fmt::format("resize-window {} {}x{}", index, cols, rows));
  return model.ResizeWindow(index, cols, rows);
}

Result<panes::Screen> FakeHost::Screen(int64_t index) {
  record(fmt::format("screen {}", index));
  return model.Screen(index);
}

Status FakeHost::SelectWindow(int64_t index) {
  record(fmt::format("select-window {}", index));
  return model.SelectWindow(index);
}

Status FakeHost::SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) {
  record(fmt::format("send-keys {} {} {}", index, fmt::join(keys, ","), literal));
  return model.SendKeys(index, keys, literal);
}

Status FakeHost::SendKeysAt(const WindowTarget& t, const std::vector<std::string>& keys,
                            bool literal) {
  record(fmt::format("send-keys-at {} {} {}", targetText(t), fmt::join(keys, ","), literal));
  return model.SendKeysAt(t, keys, literal);
}

Status FakeHost::SetBuffer(const std::string& name, const std::string& data) {
  record(fmt::format("set-buffer {} {}", name, data.size()));
  return model.SetBuffer(name, data);
}

Status FakeHost::SetOption(int64_t index, const std::string& key, const std::string& value) {
  record(fmt::format("set-option {} {} {}", index, key, value));
  return model.SetOption(index, key, value);
}

Result<OptionResult> FakeHost::ShowOption(int64_t index, const std::string& key) {
  record(fmt::format("show-option {} {}", index, key));
  return model.ShowOption(index, key);
}

Status FakeHost::UnsetOption(int64_t index, const std::string& key) {
  record(fmt::format("unset-option {} {}", index, key));
  return model.UnsetOption(index, key);
}

}  // namespace halvorn::panes

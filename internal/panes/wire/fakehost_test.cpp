#include "panes/wire/fakehost_test.h"

#include <fmt/format.h>

#include <cstring>

namespace halvorn::panes {

using base::Result;
using base::Status;

namespace {

// A handle the server owns; the fake keeps the real state so the test can inspect it.
class SharedAttachment : public Attachment {
 public:
  explicit SharedAttachment(std::shared_ptr<FakeAttachment> a) : a_(std::move(a)) {}
  Status Close() override { return a_->Close(); }
  int64_t ExitCode() override { return a_->ExitCode(); }
  base::Signal Exited() override { return a_->Exited(); }
  Result<size_t> Read(std::span<char> buf) override { return a_->Read(buf); }
  Status Resize(int64_t c, int64_t r) override { return a_->Resize(c, r); }
  Result<size_t> Write(std::string_view d) override { return a_->Write(d); }

 private:
  std::shared_ptr<FakeAttachment> a_;
};

}  // namespace

void FakeAttachment::Push(std::string bytes) {
  std::lock_guard lock(mu_);
  out.push_back(std::move(bytes));
  cv_.notify_all();
}

void FakeAttachment::End(std::optional<int64_t> code) {
  std::lock_guard lock(mu_);
  if (code) {
    exitCode = *code;
    exited_.Close();
  }
  ended = true;
  cv_.notify_all();
}

Status FakeAttachment::Close() {
  std::lock_guard lock(mu_);
  closed = true;
  cv_.notify_all();
  return {};
}

int64_t FakeAttachment::ExitCode() {
  std::lock_guard lock(mu_);
  return exitCode;
}

Result<size_t> FakeAttachment::Read(std::span<char> buf) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !out.empty() || ended || closed; });
  if (out.empty()) return size_t{0};
  std::string& front = out.front();
  size_t n = std::min(buf.size(), front.size());
  std::memcpy(buf.data(), front.data(), n);
  front.erase(0, n);
  if (front.empty()) out.pop_front();
  return n;
}

Status FakeAttachment::Resize(int64_t cols, int64_t rows) {
  std::lock_guard lock(mu_);
  resizes.emplace_back(cols, rows);
  cv_.notify_all();
  return {};
}

Result<size_t> FakeAttachment::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (refuseInput || closed) return std::unexpected(ErrExited);
  writes.emplace_back(data);
  cv_.notify_all();
  return data.size();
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
  if (req.Index != 0) return std::unexpected(NoWindow(req.Index));
  return std::unique_ptr<Attachment>(std::make_unique<SharedAttachment>(attachment));
}

Result<std::string> FakeHost::Capture(int64_t index, const CaptureOptions& o) {
  record(fmt::format("capture {} start={} join={}", index, o.Start ? *o.Start : 99, o.Join));
  return std::string("line1\nline2\n");
}

namespace {
std::string targetText(const WindowTarget& t) {
  return (t.Index ? std::to_string(*t.Index) : "-") + " " + (t.PaneID.empty() ? "-" : t.PaneID);
}
}  // namespace

const std::string FakeHost::capturedAt =
    "<b>&amp;</b> \"quoted\" back\\slash\ttab\r\n\x01 caf\xc3\xa9 \xe2\x80\xa8 \xff"
    " end\n";

Result<std::string> FakeHost::CaptureAt(const WindowTarget& t, const CaptureOptions& o) {
  record(fmt::format("capture-at {} join={}", targetText(t), o.Join));
  if (t.Index == 9) return std::unexpected(NoWindow(9));
  return capturedAt;
}

Status FakeHost::DeleteBuffer(const std::string& name) {
  record("delete-buffer " + name);
  return std::unexpected(NoBuffer(name));
}

Result<int64_t> FakeHost::DetachSession(const std::string& session) {
  record("detach-session " + session);
  return int64_t{3};
}

Result<Window> FakeHost::Get(int64_t index) {
  record(fmt::format("get {}", index));
  if (index != 0) return std::unexpected(NoWindow(index));
  Window w;
  w.ID = "@0";
  w.Name = "bash";
  w.Alive = true;
  return w;
}

Result<Window> FakeHost::GetBrief(int64_t index) {
  record(fmt::format("get-brief {}", index));
  return Window{};
}

Result<Window> FakeHost::GetAt(const WindowTarget& t, bool brief) {
  record(fmt::format("get-at {} brief={}", targetText(t), brief));
  if (t.Index == 9) return std::unexpected(NoWindow(9));
  Window w;
  w.Index = t.Index.value_or(4);
  return w;
}

Status FakeHost::KillWindow(int64_t index) {
  record(fmt::format("kill-window {}", index));
  return {};
}

Result<std::vector<Window>> FakeHost::List(bool includeHidden) {
  record(fmt::format("list {}", includeHidden));
  std::vector<Window> ws(2);
  ws[1].Index = 1;
  return ws;
}

Result<std::vector<Window>> FakeHost::ListBrief(bool includeHidden) {
  record(fmt::format("list-brief {}", includeHidden));
  return std::vector<Window>(1);
}

Result<std::vector<ClientInfo>> FakeHost::ListClients() {
  record("list-clients");
  return std::vector<ClientInfo>{};
}

Result<Window> FakeHost::NewWindow(const NewWindowRequest& req) {
  record(
      fmt::format("new-window {} argv={}{}", req.Name, fmt::join(req.Argv, ","),
                  req.SetEnv.empty() ? "" : fmt::format(" setEnv={}", fmt::join(req.SetEnv, ","))));
  Window w;
  w.Index = 4;
  w.Name = req.Name;
  return w;
}

Status FakeHost::Paste(int64_t index, const std::string& text, bool bracketed, bool raw) {
  record(fmt::format("paste {} {} {} {}", index, text, bracketed, raw));
  return {};
}

Status FakeHost::PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                             bool del) {
  record(fmt::format("paste-buffer {} {} {} {} {}", name, index, bracketed, raw, del));
  return {};
}

Result<std::vector<Proc>> FakeHost::ProcTable() {
  record("proc-table");
  return std::vector<Proc>(1);
}

Status FakeHost::RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                               int64_t rows) {
  record(fmt::format("refresh-client {} {} {}x{}", name,
                     passive ? (*passive ? "true" : "false") : "absent", cols, rows));
  return {};
}

Status FakeHost::ResizeWindow(int64_t index, int64_t cols, int64_t rows) {
  record(fmt::format("resize-window {} {}x{}", index, cols, rows));
  return {};
}

Result<panes::Screen> FakeHost::Screen(int64_t index) {
  record(fmt::format("screen {}", index));
  panes::Screen s;
  s.Width = 200;
  return s;
}

Status FakeHost::SelectWindow(int64_t index) {
  record(fmt::format("select-window {}", index));
  return {};
}

Status FakeHost::SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) {
  record(fmt::format("send-keys {} {} {}", index, fmt::join(keys, ","), literal));
  return {};
}

Status FakeHost::SendKeysAt(const WindowTarget& t, const std::vector<std::string>& keys,
                            bool literal) {
  record(fmt::format("send-keys-at {} {} {}", targetText(t), fmt::join(keys, ","), literal));
  return {};
}

Status FakeHost::SetBuffer(const std::string& name, const std::string& data) {
  record(fmt::format("set-buffer {} {}", name, data.size()));
  return {};
}

Status FakeHost::SetOption(int64_t index, const std::string& key, const std::string& value) {
  record(fmt::format("set-option {} {} {}", index, key, value));
  return {};
}

Result<OptionResult> FakeHost::ShowOption(int64_t index, const std::string& key) {
  record(fmt::format("show-option {} {}", index, key));
  return OptionResult{};
}

Status FakeHost::UnsetOption(int64_t index, const std::string& key) {
  record(fmt::format("unset-option {} {}", index, key));
  return {};
}

}  // namespace halvorn::panes

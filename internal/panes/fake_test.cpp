#include "panes/fake_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/strings.h"
#include "panes/target.h"

namespace halvorn::panes::testing {
namespace {

using base::Result;
using base::Status;

panes::Screen blankScreen() {
  panes::Screen s;
  s.Width = 200;
  s.Height = 50;
  s.CursorX = 2;
  s.CursorY = 1;
  s.CursorVisible = true;
  return s;
}

void sortByIndex(std::vector<Window>& windows) {
  std::sort(windows.begin(), windows.end(),
            [](const Window& a, const Window& b) { return a.Index < b.Index; });
}

class FakeAttachment : public Attachment {
 public:
  explicit FakeAttachment(std::shared_ptr<FakeProgram> p) : p_(std::move(p)) {}

  Status Close() override {
    {
      std::lock_guard lock(p_->mu);
      p_->closed = true;
    }
    p_->changed.notify_all();
    return {};
  }
  int64_t ExitCode() override {
    std::lock_guard lock(p_->mu);
    return p_->exited.Closed() ? p_->exitCode.value_or(0) : 0;
  }
  base::Signal Exited() override { return p_->exited; }
  Result<size_t> Read(std::span<char> buf) override {
    std::unique_lock lock(p_->mu);
    p_->changed.wait(
        lock, [&] { return p_->closed || !p_->output.empty() || p_->exitCode || p_->endOutput; });
    if (p_->closed) return 0;
    if (p_->output.empty()) {
      if (p_->exitCode) p_->exited.Close();
      return 0;
    }
    std::string& front = p_->output.front();
    size_t n = std::min(front.size(), buf.size());
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) p_->output.pop_front();
    return n;
  }
  Status Resize(int64_t cols, int64_t rows) override {
    {
      std::lock_guard lock(p_->mu);
      p_->resizes.emplace_back(cols, rows);
    }
    p_->changed.notify_all();
    return {};
  }
  Result<size_t> Write(std::string_view data) override {
    {
      std::lock_guard lock(p_->mu);
      if (p_->closed || p_->failWrites) return base::Fail(ErrExited);
      p_->input += data;
      p_->writes.emplace_back(data);
    }
    p_->changed.notify_all();
    return data.size();
  }

 private:
  std::shared_ptr<FakeProgram> p_;
};

// What a connection holds: every call goes to the shared host.
class BorrowedClient : public Client {
 public:
  explicit BorrowedClient(FakePanes& h) : h_(h) {}

  Result<std::unique_ptr<Attachment>> Attach(int64_t index, int64_t cols, int64_t rows,
                                             bool passive) override {
    return h_.Attach(index, cols, rows, passive);
  }
  Result<std::unique_ptr<Attachment>> AttachWith(const AttachRequest& req) override {
    return h_.AttachWith(req);
  }
  Result<std::string> Capture(int64_t index, const CaptureOptions& opts) override {
    return h_.Capture(index, opts);
  }
  Status Close() override { return h_.Close(); }
  Status DeleteBuffer(const std::string& name) override { return h_.DeleteBuffer(name); }
  Result<int64_t> DetachSession(const std::string& session) override {
    return h_.DetachSession(session);
  }
  Result<Window> Get(int64_t index) override { return h_.Get(index); }
  Result<Window> GetBrief(int64_t index) override { return h_.GetBrief(index); }
  Result<Window> GetAt(const WindowTarget& target, bool brief) override {
    return h_.GetAt(target, brief);
  }
  Status KillWindow(int64_t index) override { return h_.KillWindow(index); }
  Result<std::vector<Window>> List(bool includeHidden) override { return h_.List(includeHidden); }
  Result<std::vector<Window>> ListBrief(bool includeHidden) override {
    return h_.ListBrief(includeHidden);
  }
  Result<std::vector<ClientInfo>> ListClients() override { return h_.ListClients(); }
  Result<Window> NewWindow(const NewWindowRequest& req) override { return h_.NewWindow(req); }
  Status Paste(int64_t index, const std::string& text, bool bracketed, bool raw) override {
    return h_.Paste(index, text, bracketed, raw);
  }
  Status PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                     bool deleteAfter) override {
    return h_.PasteBuffer(name, index, bracketed, raw, deleteAfter);
  }
  Result<std::vector<Proc>> ProcTable() override { return h_.ProcTable(); }
  Status RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                       int64_t rows) override {
    return h_.RefreshClient(name, passive, cols, rows);
  }
  Status ResizeWindow(int64_t index, int64_t cols, int64_t rows) override {
    return h_.ResizeWindow(index, cols, rows);
  }
  Result<panes::Screen> Screen(int64_t index) override { return h_.Screen(index); }
  Status SelectWindow(int64_t index) override { return h_.SelectWindow(index); }
  Status SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) override {
    return h_.SendKeys(index, keys, literal);
  }
  Status SetBuffer(const std::string& name, const std::string& data) override {
    return h_.SetBuffer(name, data);
  }
  Status SetOption(int64_t index, const std::string& key, const std::string& value) override {
    return h_.SetOption(index, key, value);
  }
  Result<OptionResult> ShowOption(int64_t index, const std::string& key) override {
    return h_.ShowOption(index, key);
  }
  Status UnsetOption(int64_t index, const std::string& key) override {
    return h_.UnsetOption(index, key);
  }

 private:
  FakePanes& h_;
};

}  // namespace

void FakeProgram::Push(std::string bytes) {
  {
    std::lock_guard lock(mu);
    output.push_back(std::move(bytes));
  }
  changed.notify_all();
}

void FakeProgram::End(std::optional<int64_t> code) {
  {
    std::lock_guard lock(mu);
    exitCode = code;
    endOutput = !code;
  }
  changed.notify_all();
}

Window& FakePanes::AddWindow(std::string name, std::string cwd, OptionMap options) {
  std::lock_guard lock(mu);
  Window w;
  int64_t index = 0;
  while (find(index)) ++index;
  w.Index = index;
  w.ID = fmt::format("@{}", index + 1);
  w.PaneID = fmt::format("%{}", index + 1);
  w.Name = std::move(name);
  w.Cwd = std::move(cwd);
  w.Options = std::move(options);
  w.Alive = true;
  w.PID = 1000 + index;
  windows.push_back(std::move(w));
  sortByIndex(windows);
  ScreenText(index);
  return *find(index);
}

void FakePanes::AddProc(int64_t window, int64_t pid, std::string args, int64_t startSecond) {
  std::lock_guard lock(mu);
  Proc p;
  p.PID = pid;
  p.Window = window;
  p.Args = std::move(args);
  p.StartedAt = base::SysTime(std::chrono::seconds(1700000000 + startSecond));
  procs.push_back(std::move(p));
}

std::string& FakePanes::ScreenText(int64_t index) {
  auto it = screens.find(index);
  if (it == screens.end()) it = screens.emplace(index, blankScreen()).first;
  return it->second.Text;
}

std::string FakePanes::Option(int64_t index, const std::string& key) {
  std::lock_guard lock(mu);
  auto* w = find(index);
  if (!w) return "";
  auto it = w->Options.find(key);
  return it == w->Options.end() ? "" : it->second;
}

std::vector<std::string> FakePanes::Calls() {
  std::lock_guard lock(mu);
  return calls;
}

int FakePanes::Count(const std::string& op) {
  std::lock_guard lock(mu);
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c == op || c.starts_with(op + " ");
  }));
}

std::function<Result<std::unique_ptr<Client>>()> FakePanes::Connector() {
  return [this]() -> Result<std::unique_ptr<Client>> {
    std::lock_guard lock(mu);
    connects++;
    if (down) return base::Fail(downError);
    return std::unique_ptr<Client>(new BorrowedClient(*this));
  };
}

Result<std::unique_ptr<Attachment>> FakePanes::Attach(int64_t index, int64_t cols, int64_t rows,
                                                      bool passive) {
  std::lock_guard lock(mu);
  attaches.push_back({index, cols, rows, passive});
  if (auto e = failure("attach")) return base::Fail(*e);
  auto it = programs.find(index);
  if (it == programs.end()) return base::Fail(NoWindow(index));
  return std::make_unique<FakeAttachment>(it->second);
}

Result<std::unique_ptr<Attachment>> FakePanes::AttachWith(const AttachRequest& req) {
  return Attach(req.Index, req.Cols, req.Rows, req.Passive);
}

Result<std::string> FakePanes::Capture(int64_t index, const CaptureOptions& opts) {
  std::lock_guard lock(mu);
  if (auto e = arrive("capture",
                      fmt::format("capture {}{}{}", index, opts.StartHistory ? " history" : "",
                                  opts.Join ? " join" : ""))) {
    return base::Fail(*e);
  }
  if (!find(index)) return base::Fail(NoWindow(index));
  if (auto& script = captureScript[index]; !script.empty()) {
    ScreenText(index) = std::move(script.front());
    script.pop_front();
  }
  auto it = screens.find(index);
  return it == screens.end() ? "" : it->second.Text;
}

Status FakePanes::Close() {
  std::lock_guard lock(mu);
  closes++;
  return {};
}

Status FakePanes::DeleteBuffer(const std::string& name) {
  std::lock_guard lock(mu);
  if (auto e = arrive("delete-buffer", "delete-buffer " + name)) return base::Fail(*e);
  if (!buffers.erase(name)) return base::Fail(NoBuffer(name));
  return {};
}

Result<int64_t> FakePanes::DetachSession(const std::string& session) {
  std::lock_guard lock(mu);
  if (auto e = arrive("detach", "detach " + session)) return base::Fail(*e);
  return static_cast<int64_t>(
      std::erase_if(clients, [&](const ClientInfo& c) { return c.Session == session; }));
}

Result<Window> FakePanes::Get(int64_t index) { return record(index, true); }

Result<Window> FakePanes::GetBrief(int64_t index) { return record(index, false); }

Result<Window> FakePanes::record(int64_t index, bool full) {
  std::lock_guard lock(mu);
  if (full) fullCalls++;
  if (auto e = arrive("get", fmt::format("get {}", index))) return base::Fail(*e);
  auto* w = find(index);
  if (!w) return base::Fail(NoWindow(index));
  Window out = *w;
  if (!full) out.Command.clear();
  return out;
}

Result<Window> FakePanes::GetAt(const WindowTarget& target, bool brief) {
  int64_t index = 0;
  {
    std::lock_guard lock(mu);
    if (auto e = arrive("get-at", "get-at")) return base::Fail(*e);
    std::vector<WindowKey> keys;
    for (const Window& w : windows) keys.push_back({w.Index, w.PaneID, w.Hidden, w.Active});
    auto found = ResolveTarget(keys, target);
    if (!found) return base::Fail(found.error());
    index = *found;
  }
  return record(index, !brief);
}

Status FakePanes::KillWindow(int64_t index) {
  before("kill");
  std::lock_guard lock(mu);
  if (auto e = arrive("kill", fmt::format("kill {}", index))) return base::Fail(*e);
  auto it = std::find_if(windows.begin(), windows.end(),
                         [&](const Window& w) { return w.Index == index; });
  if (it == windows.end()) return base::Fail(NoWindow(index));
  windows.erase(it);
  screens.erase(index);
  return {};
}

Result<std::vector<Window>> FakePanes::List(bool includeHidden) {
  return records(includeHidden, true);
}

Result<std::vector<Window>> FakePanes::ListBrief(bool includeHidden) {
  return records(includeHidden, false);
}

Result<std::vector<Window>> FakePanes::records(bool includeHidden, bool full) {
  std::lock_guard lock(mu);
  if (full) fullCalls++;
  if (auto e = arrive("list", "list")) return base::Fail(*e);
  std::vector<Window> out;
  for (const auto& w : windows) {
    if (includeHidden || !w.Hidden) out.push_back(w);
  }
  if (!full) {
    for (auto& w : out) w.Command.clear();
  }
  return out;
}

Result<std::vector<ClientInfo>> FakePanes::ListClients() {
  std::lock_guard lock(mu);
  if (auto e = failure("list-clients")) return base::Fail(*e);
  return clients;
}

Result<Window> FakePanes::NewWindow(const NewWindowRequest& req) {
  before("new-window");
  std::lock_guard lock(mu);
  if (auto e = arrive("new-window", "new-window " + req.Name)) return base::Fail(*e);
  created.push_back(req);
  Window w;
  int64_t index = 0;
  while (find(index)) ++index;
  w.Index = index;
  w.Name = req.Name;
  w.Cwd = req.Cwd;
  w.Options = req.Options;
  w.Alive = true;
  w.PaneID = fmt::format("%{}", 100 + index);
  windows.push_back(w);
  sortByIndex(windows);
  ScreenText(index);
  return w;
}

Status FakePanes::Paste(int64_t index, const std::string& text, bool bracketed, bool raw) {
  std::lock_guard lock(mu);
  if (auto e = arrive("paste", fmt::format("paste {}{}{}", index, bracketed ? " bracketed" : "",
                                           raw ? " raw" : ""))) {
    return base::Fail(*e);
  }
  return paste(index, text);
}

Status FakePanes::PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                              bool deleteAfter) {
  std::lock_guard lock(mu);
  if (auto e = arrive("paste-buffer", fmt::format("paste-buffer {} {}{}{}{}", name, index,
                                                  bracketed ? " bracketed" : "", raw ? " raw" : "",
                                                  deleteAfter ? " delete" : ""))) {
    return base::Fail(*e);
  }
  auto it = buffers.find(name);
  if (it == buffers.end()) return base::Fail(NoBuffer(name));
  if (!find(index)) return base::Fail(NoWindow(index));
  std::string text = it->second;
  if (deleteAfter) buffers.erase(it);
  return paste(index, text);
}

Result<std::vector<Proc>> FakePanes::ProcTable() {
  before("ps");
  std::lock_guard lock(mu);
  if (auto e = arrive("ps", "ps")) return base::Fail(*e);
  return procs;
}

Status FakePanes::RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                                int64_t rows) {
  std::lock_guard lock(mu);
  if (auto e = arrive("refresh-client", "refresh-client " + name)) return base::Fail(*e);
  auto it = std::find_if(clients.begin(), clients.end(),
                         [&](const ClientInfo& c) { return c.ID == name; });
  if (it == clients.end()) return base::Fail(NoClient(name));
  if (passive) it->Passive = *passive;
  if (cols > 0) it->Cols = cols;
  if (rows > 0) it->Rows = rows;
  return {};
}

Status FakePanes::ResizeWindow(int64_t index, int64_t cols, int64_t rows) {
  std::lock_guard lock(mu);
  if (auto e = arrive("resize", fmt::format("resize {} {}x{}", index, cols, rows))) {
    return base::Fail(*e);
  }
  auto* w = find(index);
  if (!w) return base::Fail(NoWindow(index));
  if (cols > 0) w->Width = cols;
  if (rows > 0) w->Height = rows;
  return {};
}

Result<panes::Screen> FakePanes::Screen(int64_t index) {
  std::lock_guard lock(mu);
  if (auto e = arrive("screen", fmt::format("screen {}", index))) return base::Fail(*e);
  auto it = screens.find(index);
  if (it == screens.end() || !find(index)) return base::Fail(NoWindow(index));
  return it->second;
}

Status FakePanes::SelectWindow(int64_t index) {
  std::lock_guard lock(mu);
  if (auto e = arrive("select", fmt::format("select {}", index))) return base::Fail(*e);
  auto* w = find(index);
  if (!w) return base::Fail(NoWindow(index));
  for (auto& other : windows) other.Active = false;
  w->Active = true;
  return {};
}

Status FakePanes::SendKeys(int64_t index, const std::vector<std::string>& pressed, bool literal) {
  std::lock_guard lock(mu);
  if (auto e = arrive("send-keys", fmt::format("send-keys {} {}{}", index, base::Join(pressed, " "),
                                               literal ? " literal" : ""))) {
    return base::Fail(*e);
  }
  if (!find(index)) return base::Fail(NoWindow(index));
  for (const auto& k : pressed) {
    keys.emplace_back(index, k);
    if (onInput) onInput(*this, index, k, "");
  }
  return {};
}

Status FakePanes::SetBuffer(const std::string& name, const std::string& data) {
  std::lock_guard lock(mu);
  if (auto e = arrive("set-buffer", "set-buffer " + name)) return base::Fail(*e);
  std::string key = name;
  for (int n = 0; key.empty(); ++n) {
    if (std::string free = fmt::format("buffer{}", n); !buffers.contains(free)) key = free;
  }
  buffers[key] = data;
  return {};
}

Status FakePanes::SetOption(int64_t index, const std::string& key, const std::string& value) {
  before("set-option");
  std::lock_guard lock(mu);
  if (auto e = arrive("set-option", fmt::format("set-option {} {}", index, key))) {
    return base::Fail(*e);
  }
  auto* w = find(index);
  if (!w) return base::Fail(NoWindow(index));
  w->Options[key] = value;
  return {};
}

Result<OptionResult> FakePanes::ShowOption(int64_t index, const std::string& key) {
  std::lock_guard lock(mu);
  auto* w = find(index);
  if (!w) return base::Fail(NoWindow(index));
  auto it = w->Options.find(key);
  if (it == w->Options.end()) return OptionResult{};
  return OptionResult{it->second, true};
}

Status FakePanes::UnsetOption(int64_t index, const std::string& key) {
  std::lock_guard lock(mu);
  if (auto e = arrive("unset-option", fmt::format("unset-option {} {}", index, key))) {
    return base::Fail(*e);
  }
  auto* w = find(index);
  if (!w) return base::Fail(NoWindow(index));
  w->Options.erase(key);
  return {};
}

std::optional<base::Error> FakePanes::failure(const std::string& op) {
  auto it = failures.find(op);
  if (it == failures.end()) return std::nullopt;
  return it->second;
}

std::optional<base::Error> FakePanes::arrive(const std::string& op, std::string call) {
  calls.push_back(std::move(call));
  return failure(op);
}

Status FakePanes::paste(int64_t index, const std::string& text) {
  if (!find(index)) return base::Fail(NoWindow(index));
  pastes.emplace_back(index, text);
  if (onInput) onInput(*this, index, "", text);
  return {};
}

Window* FakePanes::find(int64_t index) {
  for (auto& w : windows) {
    if (w.Index == index) return &w;
  }
  return nullptr;
}

void FakePanes::before(const std::string& op) {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard lock(mu);
    f = onCall;
  }
  if (f) f(op);
}

}  // namespace halvorn::panes::testing

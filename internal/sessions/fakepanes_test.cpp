#include "sessions/fakepanes_test.h"

#include <algorithm>

#include "base/strings.h"

namespace halvorn::sessions::testing {
namespace {

using base::Result;
using base::Status;

Status notScripted(const char* op) { return base::Failf("fake pane host: {} not scripted", op); }

// What the engine holds: every call goes to the shared host under its lock.
class client : public panes::Client {
 public:
  explicit client(std::shared_ptr<FakePanes> host) : h_(std::move(host)) {}

  Result<std::unique_ptr<panes::Attachment>> Attach(int64_t, int64_t, int64_t, bool) override {
    return base::Fail(notScripted("attach").error());
  }
  Result<std::unique_ptr<panes::Attachment>> AttachWith(const panes::AttachRequest&) override {
    return base::Fail(notScripted("attach").error());
  }
  Result<std::string> Capture(int64_t index, const panes::CaptureOptions& opts) override {
    std::lock_guard lock(h_->mu);
    h_->calls.push_back(fmt::format("capture {}{}{}", index, opts.StartHistory ? " history" : "",
                                    opts.Join ? " join" : ""));
    if (auto e = h_->failure("capture")) return base::Fail(*e);
    if (!h_->find(index)) return base::Fail(panes::NoWindow(index));
    if (auto& script = h_->captureScript[index]; !script.empty()) {
      h_->screens[index] = std::move(script.front());
      script.pop_front();
    }
    return h_->screens[index];
  }
  Status Close() override {
    std::lock_guard lock(h_->mu);
    h_->closes++;
    return {};
  }
  Status DeleteBuffer(const std::string&) override { return notScripted("delete-buffer"); }
  Result<int64_t> DetachSession(const std::string&) override {
    return base::Fail(notScripted("detach").error());
  }
  Result<panes::Window> Get(int64_t index) override {
    std::lock_guard lock(h_->mu);
    h_->calls.push_back(fmt::format("get {}", index));
    if (auto e = h_->failure("get")) return base::Fail(*e);
    if (auto* w = h_->find(index)) return *w;
    return base::Fail(panes::NoWindow(index));
  }
  Status KillWindow(int64_t index) override {
    before("kill");
    std::lock_guard lock(h_->mu);
    h_->calls.push_back(fmt::format("kill {}", index));
    if (auto e = h_->failure("kill")) return base::Fail(*e);
    auto it = std::find_if(h_->windows.begin(), h_->windows.end(),
                           [&](const panes::Window& w) { return w.Index == index; });
    if (it == h_->windows.end()) return base::Fail(panes::NoWindow(index));
    h_->windows.erase(it);
    return {};
  }
  Result<std::vector<panes::Window>> List(bool includeHidden) override {
    std::lock_guard lock(h_->mu);
    h_->calls.push_back("list");
    if (auto e = h_->failure("list")) return base::Fail(*e);
    std::vector<panes::Window> out;
    for (const auto& w : h_->windows) {
      if (includeHidden || !w.Hidden) out.push_back(w);
    }
    return out;
  }
  Result<std::vector<panes::ClientInfo>> ListClients() override { return {}; }
  Result<panes::Window> NewWindow(const panes::NewWindowRequest& req) override {
    before("new-window");
    std::lock_guard lock(h_->mu);
    h_->calls.push_back("new-window " + req.Name);
    if (auto e = h_->failure("new-window")) return base::Fail(*e);
    h_->created.push_back(req);
    panes::Window w;
    int64_t index = 0;
    while (h_->find(index)) ++index;
    w.Index = index;
    w.Name = req.Name;
    w.Cwd = req.Cwd;
    w.Options = req.Options;
    w.Alive = true;
    w.PaneID = fmt::format("%{}", 100 + index);
    h_->windows.push_back(w);
    std::sort(h_->windows.begin(), h_->windows.end(),
              [](const panes::Window& a, const panes::Window& b) { return a.Index < b.Index; });
    return w;
  }
  Status Paste(int64_t index, const std::string& text, bool bracketed, bool raw) override {
    std::lock_guard lock(h_->mu);
    h_->calls.push_back(
        fmt::format("paste {}{}{}", index, bracketed ? " bracketed" : "", raw ? " raw" : ""));
    if (auto e = h_->failure("paste")) return base::Fail(*e);
    if (!h_->find(index)) return base::Fail(panes::NoWindow(index));
    h_->pastes.emplace_back(index, text);
    if (h_->onInput) h_->onInput(*h_, index, "", text);
    return {};
  }
  Status PasteBuffer(const std::string&, int64_t, bool, bool, bool) override {
    return notScripted("paste-buffer");
  }
  Result<std::vector<panes::Proc>> ProcTable() override {
    before("ps");
    std::lock_guard lock(h_->mu);
    h_->calls.push_back("ps");
    if (auto e = h_->failure("ps")) return base::Fail(*e);
    return h_->procs;
  }
  Status RefreshClient(const std::string&, std::optional<bool>, int64_t, int64_t) override {
    return notScripted("refresh-client");
  }
  Status ResizeWindow(int64_t, int64_t, int64_t) override { return notScripted("resize"); }
  Result<panes::Screen> Screen(int64_t index) override {
    std::lock_guard lock(h_->mu);
    h_->calls.push_back(fmt::format("screen {}", index));
    if (auto e = h_->failure("screen")) return base::Fail(*e);
    if (!h_->find(index)) return base::Fail(panes::NoWindow(index));
    panes::Screen s;
    s.Text = h_->screens[index];
    s.Width = 200;
    s.Height = 50;
    s.CursorX = 2;
    s.CursorY = 1;
    s.CursorVisible = true;
    return s;
  }
  Status SelectWindow(int64_t index) override {
    std::lock_guard lock(h_->mu);
    h_->calls.push_back(fmt::format("select {}", index));
    if (auto e = h_->failure("select")) return base::Fail(*e);
    auto* w = h_->find(index);
    if (!w) return base::Fail(panes::NoWindow(index));
    for (auto& other : h_->windows) other.Active = false;
    w->Active = true;
    return {};
  }
  Status SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) override {
    std::lock_guard lock(h_->mu);
    h_->calls.push_back(
        fmt::format("send-keys {} {}{}", index, base::Join(keys, " "), literal ? " literal" : ""));
    if (auto e = h_->failure("send-keys")) return base::Fail(*e);
    if (!h_->find(index)) return base::Fail(panes::NoWindow(index));
    for (const auto& k : keys) {
      h_->keys.emplace_back(index, k);
      if (h_->onInput) h_->onInput(*h_, index, k, "");
    }
    return {};
  }
  Status SetBuffer(const std::string&, const std::string&) override {
    return notScripted("set-buffer");
  }
  Status SetOption(int64_t index, const std::string& key, const std::string& value) override {
    before("set-option");
    std::lock_guard lock(h_->mu);
    h_->calls.push_back(fmt::format("set-option {} {}", index, key));
    if (auto e = h_->failure("set-option")) return base::Fail(*e);
    auto* w = h_->find(index);
    if (!w) return base::Fail(panes::NoWindow(index));
    w->Options[key] = value;
    return {};
  }
  Result<panes::OptionResult> ShowOption(int64_t index, const std::string& key) override {
    std::lock_guard lock(h_->mu);
    auto* w = h_->find(index);
    if (!w) return base::Fail(panes::NoWindow(index));
    auto it = w->Options.find(key);
    if (it == w->Options.end()) return panes::OptionResult{};
    return panes::OptionResult{it->second, true};
  }
  Status UnsetOption(int64_t, const std::string&) override { return notScripted("unset-option"); }

 private:
  void before(const std::string& op) {
    std::function<void(const std::string&)> f;
    {
      std::lock_guard lock(h_->mu);
      f = h_->onCall;
    }
    if (f) f(op);
  }
  std::shared_ptr<FakePanes> h_;
};

}  // namespace

panes::Window& FakePanes::AddWindow(std::string name, std::string cwd, panes::OptionMap options) {
  std::lock_guard lock(mu);
  panes::Window w;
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
  std::sort(windows.begin(), windows.end(),
            [](const panes::Window& a, const panes::Window& b) { return a.Index < b.Index; });
  return *find(index);
}

void FakePanes::AddProc(int64_t window, int64_t pid, std::string args, int64_t startSecond) {
  std::lock_guard lock(mu);
  panes::Proc p;
  p.PID = pid;
  p.Window = window;
  p.Args = std::move(args);
  p.StartedAt = base::SysTime(std::chrono::seconds(1700000000 + startSecond));
  procs.push_back(std::move(p));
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

std::optional<base::Error> FakePanes::failure(const std::string& op) {
  auto it = failures.find(op);
  if (it == failures.end()) return std::nullopt;
  return it->second;
}

panes::Window* FakePanes::find(int64_t index) {
  for (auto& w : windows) {
    if (w.Index == index) return &w;
  }
  return nullptr;
}

Engine::Connect FakePanes::Connector() {
  // The host outlives the engines of every test; the clients only borrow it.
  return [this]() -> Result<std::unique_ptr<panes::Client>> {
    std::lock_guard lock(mu);
    connects++;
    if (down) return base::Failf("pane host: dial unix panes.sock: connect: connection refused");
    return std::unique_ptr<panes::Client>(
        new client(std::shared_ptr<FakePanes>(this, [](FakePanes*) {})));
  };
}

}  // namespace halvorn::sessions::testing

#include <algorithm>
#include <chrono>

#include "panes/model/host.h"
#include "panes/model/window.h"

namespace halvorn::panes {
namespace {

base::SysTime now() { return std::chrono::system_clock::now(); }

ClientInfo info(const HostClient& c, int64_t index) {
  ClientInfo i;
  i.ID = "client-" + std::to_string(c.id);
  i.Window = index;
  i.Cols = c.cols;
  i.Rows = c.rows;
  i.Passive = c.passive;
  i.Activity = c.activity;
  i.Flags = c.passive ? "attached,focused,ignore-size,UTF-8" : "attached,focused,UTF-8";
  i.TTY = "/dev/pty/tandrel-client-" + std::to_string(c.id);
  i.Session = c.session;
  return i;
}

class LocalAttachment final : public Attachment, public SinkAttachment {
 public:
  explicit LocalAttachment(std::shared_ptr<HostClient> c) : c_(std::move(c)) {}
  ~LocalAttachment() override {
    StopInput();
    (void)Close();
  }

  base::Status Close() override {
    if (closed_.exchange(true)) return {};
    HostWindow& w = *c_->w;
    {
      std::lock_guard lock(w.mu);
      c_->closed = true;
      std::erase(w.clients, c_);
    }
    c_->q->close();
    w.recomputeSize();
    return {};
  }

  int64_t ExitCode() override {
    std::lock_guard lock(c_->w->mu);
    return c_->w->alive ? 0 : c_->w->exitCode;
  }

  base::Signal Exited() override { return c_->w->exited; }

  base::Result<size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return 0;
    return c_->q->read(buf.data(), buf.size());
  }

  void SetSink(OutputSink sink) override { c_->q->setSink(std::move(sink)); }

  size_t Next(std::span<char> buf, bool& flush) override {
    return c_->q->next(buf.data(), buf.size(), flush);
  }

  bool StartInput(InputSource* src) override {
    InputWatch* watch = c_->w->watch.get();
    if (watch == nullptr) return false;
    inputs_.push_back(src);
    watch->add(src);
    return true;
  }

  void StopInput() override {
    for (InputSource* src : inputs_) c_->w->watch->remove(src);
    inputs_.clear();
  }

  base::Status Resize(int64_t cols, int64_t rows) override {
    {
      std::lock_guard lock(c_->w->mu);
      if (cols > 0 && rows > 0) {
        c_->cols = cols;
        c_->rows = rows;
      }
      c_->activity = now();
    }
    c_->w->recomputeSize();
    return {};
  }

  base::Result<size_t> Write(std::string_view data) override {
    HostWindow& w = *c_->w;
    {
      std::lock_guard lock(w.mu);
      if (c_->closed || !w.alive) return base::Fail(ErrExited);
      c_->activity = now();
      w.recomputeSizeLocked();
    }
    if (auto s = w.in->push(data); !s) return base::Fail(s.error());
    return data.size();
  }

 private:
  std::shared_ptr<HostClient> c_;
  std::atomic<bool> closed_{false};
  std::vector<InputSource*> inputs_;  // used by the connection's own thread only
};

}  // namespace

void HostWindow::recomputeSize() {
  std::lock_guard lock(mu);
  recomputeSizeLocked();
}

void HostWindow::recomputeSizeLocked() {
  if (manual) return;
  const HostClient* best = nullptr;
  for (const auto& c : clients)
    if (!c->passive && (best == nullptr || c->activity >= best->activity)) best = c.get();
  if (best != nullptr) setSizeLocked(best->cols, best->rows);
}

void HostWindow::setSizeLocked(int64_t c, int64_t r) {
  c = clampSize(c);
  r = clampSize(r);
  if (c == cols && r == rows) return;
  cols = c;
  rows = r;
  t.Resize(static_cast<int>(c), static_cast<int>(r));
  if (alive) (void)proc->Resize(c, r);
}

base::Result<std::unique_ptr<Attachment>> Host::Attach(int64_t index, int64_t cols, int64_t rows,
                                                       bool passive) {
  return AttachWith(AttachRequest{index, cols, rows, passive, ""});
}

base::Result<std::unique_ptr<Attachment>> Host::AttachWith(const AttachRequest& req) {
  auto c = std::make_shared<HostClient>();
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(req.Index);
    if (it == windows_.end()) return base::Fail(NoWindow(req.Index));
    c->w = it->second;
    c->id = nextCli_++;
  }
  c->cols = req.Cols;
  c->rows = req.Rows;
  c->passive = req.Passive || req.Cols <= 0 || req.Rows <= 0;
  c->session = req.Session;
  c->activity = std::chrono::system_clock::now();
  HostWindow& w = *c->w;
  bool alive;
  {
    std::lock_guard lock(w.mu);
    c->q->push(w.t.Repaint());
    alive = w.alive;
    if (alive) w.clients.push_back(c);
  }
  if (alive) {
    w.recomputeSize();
  } else {
    c->closed = true;
    c->q->close();
  }
  return std::unique_ptr<Attachment>(new LocalAttachment(std::move(c)));
}

base::Result<std::vector<ClientInfo>> Host::ListClients() {
  std::vector<ClientInfo> out;
  for (const auto& w : windowsCopy()) {
    std::lock_guard lock(w->mu);
    for (const auto& c : w->clients) out.push_back(info(*c, w->index));
  }
  std::sort(out.begin(), out.end(), [](const ClientInfo& a, const ClientInfo& b) {
    return a.Window != b.Window ? a.Window < b.Window : a.ID < b.ID;
  });
  return out;
}

base::Status Host::RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                                 int64_t rows) {
  for (const auto& w : windowsCopy()) {
    bool found = false;
    {
      std::lock_guard lock(w->mu);
      for (const auto& c : w->clients) {
        ClientInfo i = info(*c, w->index);
        if (i.ID != name && i.TTY != name) continue;
        if (passive) c->passive = *passive;
        if (cols > 0 && rows > 0) {
          c->cols = cols;
          c->rows = rows;
        }
        found = true;
        break;
      }
    }
    if (found) {
      w->recomputeSize();
      return {};
    }
  }
  return base::Fail(NoClient(name));
}

base::Result<int64_t> Host::DetachSession(const std::string& session) {
  if (session.empty()) return 0;
  int64_t count = 0;
  for (const auto& w : windowsCopy()) {
    std::vector<std::shared_ptr<HostClient>> gone;
    {
      std::lock_guard lock(w->mu);
      auto keep = std::stable_partition(w->clients.begin(), w->clients.end(),
                                        [&](const auto& c) { return c->session != session; });
      gone.assign(keep, w->clients.end());
      w->clients.erase(keep, w->clients.end());
      for (auto& c : gone) c->closed = true;
    }
    for (auto& c : gone) c->q->close();
    if (!gone.empty()) w->recomputeSize();
    count += static_cast<int64_t>(gone.size());
  }
  return count;
}

base::Status Host::ResizeWindow(int64_t index, int64_t cols, int64_t rows) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  std::lock_guard lock((*w)->mu);
  (*w)->manual = true;
  (*w)->setSizeLocked(cols <= 0 ? (*w)->cols : cols, rows <= 0 ? (*w)->rows : rows);
  return {};
}

}  // namespace halvorn::panes

#include "sshserver/menu/fakes_test.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace halvorn::sshserver::testing {

fakeSession::~fakeSession() {
  End();
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return readerDone_ || !readerExpected_; });
}

void fakeSession::NoReader() {
  std::lock_guard lock(mu_);
  readerExpected_ = false;
}

void fakeSession::Feed(std::string chunk) {
  {
    std::lock_guard lock(mu_);
    input_.push_back(std::move(chunk));
  }
  changed_.notify_all();
}

void fakeSession::End() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  changed_.notify_all();
}

void fakeSession::WaitInputLeft(size_t n) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return input_.size() == n; });
}

bool fakeSession::WaitFor(const std::string& text) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return output_.find(text) != std::string::npos; });
}

std::string fakeSession::Output() {
  std::lock_guard lock(mu_);
  return output_;
}

void fakeSession::SizeAtStore(dims size) {
  std::lock_guard lock(mu_);
  sizeAtStore_ = size;
}

std::vector<bool> fakeSession::Stores() {
  std::lock_guard lock(mu_);
  return stores_;
}

std::shared_ptr<panes::Attachment> fakeSession::Stored() {
  std::lock_guard lock(mu_);
  return att_;
}

base::Result<size_t> fakeSession::ReadInput(std::span<char> buf) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !input_.empty() || ended_; });
  size_t n = 0;
  if (!input_.empty()) {
    std::string& front = input_.front();
    n = std::min(front.size(), buf.size());
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) input_.pop_front();
  }
  if (n == 0) readerDone_ = true;
  changed_.notify_all();
  return n;
}

base::Status fakeSession::WriteOutput(std::string_view data) {
  {
    std::lock_guard lock(mu_);
    output_ += data;
  }
  changed_.notify_all();
  return {};
}

dims fakeSession::Size() {
  std::lock_guard lock(mu_);
  return size_;
}

dims fakeSession::SetAttachment(std::shared_ptr<panes::Attachment> att) {
  std::lock_guard lock(mu_);
  stores_.push_back(att != nullptr);
  att_ = std::move(att);
  if (att_ && sizeAtStore_) size_ = *sizeAtStore_;
  return size_;
}

namespace {

class fakeAttachment : public panes::Attachment {
 public:
  explicit fakeAttachment(std::shared_ptr<fakeWindow> w) : w_(std::move(w)) {}

  base::Status Close() override {
    {
      std::lock_guard lock(w_->mu);
      w_->closed = true;
    }
    w_->changed.notify_all();
    return {};
  }
  int64_t ExitCode() override {
    std::lock_guard lock(w_->mu);
    return w_->exited.Closed() ? w_->exitCode.value_or(0) : 0;
  }
  base::Signal Exited() override { return w_->exited; }
  base::Result<size_t> Read(std::span<char> buf) override {
    std::unique_lock lock(w_->mu);
    w_->changed.wait(
        lock, [&] { return w_->closed || !w_->output.empty() || w_->exitCode || w_->endOutput; });
    if (w_->closed) return 0;
    if (w_->output.empty()) {
      if (w_->exitCode) w_->exited.Close();
      return 0;
    }
    std::string& front = w_->output.front();
    size_t n = std::min(front.size(), buf.size());
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) w_->output.pop_front();
    return n;
  }
  base::Status Resize(int64_t cols, int64_t rows) override {
    std::lock_guard lock(w_->mu);
    w_->resizes.emplace_back(cols, rows);
    return {};
  }
  base::Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(w_->mu);
    if (w_->closed || w_->failWrites) return base::Fail(panes::ErrExited);
    w_->input += data;
    return data.size();
  }

 private:
  std::shared_ptr<fakeWindow> w_;
};

base::Status unused(const char* op) { return base::Failf("fake pane host: {} is not used", op); }

}  // namespace

base::Result<std::unique_ptr<panes::Attachment>> fakePanes::Attach(int64_t index, int64_t cols,
                                                                   int64_t rows, bool passive) {
  std::lock_guard lock(h_->mu);
  h_->attaches.push_back({index, cols, rows, passive});
  auto it = h_->programs.find(index);
  if (it == h_->programs.end()) return base::Fail(panes::NoWindow(index));
  return std::make_unique<fakeAttachment>(it->second);
}
base::Result<std::unique_ptr<panes::Attachment>> fakePanes::AttachWith(
    const panes::AttachRequest&) {
  return base::Fail(unused("attach-with").error());
}
base::Result<std::string> fakePanes::Capture(int64_t, const panes::CaptureOptions&) {
  return base::Fail(unused("capture").error());
}
base::Status fakePanes::Close() {
  std::lock_guard lock(h_->mu);
  h_->closes++;
  return {};
}
base::Status fakePanes::DeleteBuffer(const std::string&) { return unused("delete-buffer"); }
base::Result<int64_t> fakePanes::DetachSession(const std::string&) {
  return base::Fail(unused("detach-session").error());
}
base::Result<panes::Window> fakePanes::Get(int64_t) { return base::Fail(unused("get").error()); }
base::Status fakePanes::KillWindow(int64_t) { return unused("kill-window"); }
base::Result<std::vector<panes::Window>> fakePanes::List(bool includeHidden) {
  std::lock_guard lock(h_->mu);
  if (h_->listError) return base::Fail(*h_->listError);
  std::vector<panes::Window> out;
  for (const auto& w : h_->windows) {
    if (includeHidden || !w.Hidden) out.push_back(w);
  }
  return out;
}
base::Result<std::vector<panes::ClientInfo>> fakePanes::ListClients() {
  return base::Fail(unused("list-clients").error());
}
base::Result<panes::Window> fakePanes::NewWindow(const panes::NewWindowRequest&) {
  return base::Fail(unused("new-window").error());
}
base::Status fakePanes::Paste(int64_t, const std::string&, bool, bool) { return unused("paste"); }
base::Status fakePanes::PasteBuffer(const std::string&, int64_t, bool, bool, bool) {
  return unused("paste-buffer");
}
base::Result<std::vector<panes::Proc>> fakePanes::ProcTable() {
  return base::Fail(unused("proc-table").error());
}
base::Status fakePanes::RefreshClient(const std::string&, std::optional<bool>, int64_t, int64_t) {
  return unused("refresh-client");
}
base::Status fakePanes::ResizeWindow(int64_t, int64_t, int64_t) { return unused("resize-window"); }
base::Result<panes::Screen> fakePanes::Screen(int64_t) {
  return base::Fail(unused("screen").error());
}
base::Status fakePanes::SelectWindow(int64_t) { return unused("select-window"); }
base::Status fakePanes::SendKeys(int64_t, const std::vector<std::string>&, bool) {
  return unused("send-keys");
}
base::Status fakePanes::SetBuffer(const std::string&, const std::string&) {
  return unused("set-buffer");
}
base::Status fakePanes::SetOption(int64_t, const std::string&, const std::string&) {
  return unused("set-option");
}
base::Result<panes::OptionResult> fakePanes::ShowOption(int64_t, const std::string&) {
  return base::Fail(unused("show-option").error());
}
base::Status fakePanes::UnsetOption(int64_t, const std::string&) { return unused("unset-option"); }

PanesConnector connector(std::shared_ptr<fakeHost> host) {
  return [host]() -> base::Result<std::unique_ptr<panes::Client>> {
    return std::make_unique<fakePanes>(host);
  };
}

panes::Window window(int64_t index, std::string name, std::string cwd) {
  panes::Window w;
  w.Index = index;
  w.Name = std::move(name);
  w.Cwd = std::move(cwd);
  w.Alive = true;
  return w;
}

}  // namespace halvorn::sshserver::testing

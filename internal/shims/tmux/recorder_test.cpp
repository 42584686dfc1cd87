#include "shims/tmux/recorder_test.h"

#include <algorithm>
#include <condition_variable>

#include "base/strings.h"

namespace halvorn::shims {
namespace {

// Yields a fixed repaint, then blocks until closed or until the program "exits".
class FakeAttachment : public panes::Attachment {
 public:
  FakeAttachment(RecordingClient* c, int64_t index, bool exits) : c_(c), index_(index) {
    if (exits) exitAfterRepaint_ = true;
  }
  base::Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  int64_t ExitCode() override { return exited_.Closed() ? 3 : 0; }
  base::Signal Exited() override { return exited_; }
  base::Result<size_t> Read(std::span<char> buf) override {
    std::unique_lock lock(mu_);
    if (!repainted_) {
      repainted_ = true;
      std::string paint = "<window " + std::to_string(index_) + ">";
      std::copy(paint.begin(), paint.end(), buf.begin());
      return paint.size();
    }
    if (exitAfterRepaint_) {
      exited_.Close();
      return size_t{0};
    }
    cv_.wait(lock, [&] { return closed_; });
    return size_t{0};
  }
  base::Status Resize(int64_t cols, int64_t rows) override {
    std::lock_guard lock(c_->mu);
    c_->resizes.push_back(std::to_string(cols) + "x" + std::to_string(rows));
    return {};
  }
  base::Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(c_->mu);
    c_->typed.push_back("@" + std::to_string(index_) + ":" + std::string(data));
    return data.size();
  }

 private:
  RecordingClient* c_;
  int64_t index_;
  bool exitAfterRepaint_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool repainted_ = false;
  base::Signal exited_;
};

std::string flagText(bool b) { return b ? "1" : "0"; }

}  // namespace

panes::Window* RecordingClient::find(int64_t index) {
  for (auto& w : windows) {
    if (w.Index == index) return &w;
  }
  return nullptr;
}

base::Result<std::unique_ptr<panes::Attachment>> RecordingClient::Attach(int64_t index,
                                                                         int64_t cols, int64_t rows,
                                                                         bool) {
  if (!find(index)) return base::Fail(panes::NoWindow(index));
  {
    std::lock_guard lock(mu);
    calls.push_back("attach " + std::to_string(index) + " " + std::to_string(cols) + "x" +
                    std::to_string(rows));
  }
  return std::unique_ptr<panes::Attachment>(new FakeAttachment(this, index, exitOnAttach));
}

base::Result<std::string> RecordingClient::Capture(int64_t index, const panes::CaptureOptions& o) {
  auto opt = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "-"; };
  calls.push_back("capture " + std::to_string(index) + " " + opt(o.Start) + " " + opt(o.End) + " " +
                  flagText(o.StartHistory) + flagText(o.EndVisible) + flagText(o.Join) +
                  flagText(o.Escapes));
  if (!find(index)) return base::Fail(panes::NoWindow(index));
  return captured;
}

base::Status RecordingClient::DeleteBuffer(const std::string& name) {
  calls.push_back("delete-buffer " + name);
  if (!buffers.erase(name)) return base::Fail(panes::NoBuffer(name));
  return {};
}

base::Result<int64_t> RecordingClient::DetachSession(const std::string& session) {
  calls.push_back("detach " + session);
  return 0;
}

base::Status RecordingClient::KillWindow(int64_t index) {
  calls.push_back("kill " + std::to_string(index));
  auto it = std::find_if(windows.begin(), windows.end(),
                         [&](const panes::Window& w) { return w.Index == index; });
  if (it == windows.end()) return base::Fail(panes::NoWindow(index));
  windows.erase(it);
  return {};
}

base::Result<panes::Window> RecordingClient::NewWindow(const panes::NewWindowRequest& req) {
  int64_t index = 0;
  while (find(index)) ++index;
  panes::Window w = window(index, req.Name);
  w.Options = req.Options;
  if (req.Cols > 0) w.Width = req.Cols;
  if (req.Rows > 0) w.Height = req.Rows;
  windows.push_back(w);
  std::sort(windows.begin(), windows.end(),
            [](const auto& a, const auto& b) { return a.Index < b.Index; });
  created.push_back(req);
  calls.push_back("new " + std::to_string(index));
  return w;
}

base::Status RecordingClient::PasteBuffer(const std::string& name, int64_t index, bool bracketed,
                                          bool raw, bool deleteAfter) {
  calls.push_back("paste " + name + " " + std::to_string(index) + " " + flagText(bracketed) +
                  flagText(raw) + flagText(deleteAfter));
  if (!find(index)) return base::Fail(panes::NoWindow(index));
  if (!name.empty() && !buffers.contains(name)) return base::Fail(panes::NoBuffer(name));
  if (name.empty() && buffers.empty()) return base::Fail(panes::NoBuffer(""));
  return {};
}

base::Status RecordingClient::RefreshClient(const std::string& name, std::optional<bool> passive,
                                            int64_t cols, int64_t rows) {
  calls.push_back("refresh " + name + " " + (passive ? flagText(*passive) : "-") + " " +
                  std::to_string(cols) + "x" + std::to_string(rows));
  return {};
}

base::Status RecordingClient::ResizeWindow(int64_t index, int64_t cols, int64_t rows) {
  calls.push_back("resize " + std::to_string(index) + " " + std::to_string(cols) + "x" +
                  std::to_string(rows));
  return {};
}

base::Status RecordingClient::SelectWindow(int64_t index) {
  calls.push_back("select " + std::to_string(index));
  panes::Window* w = find(index);
  if (!w) return base::Fail(panes::NoWindow(index));
  for (auto& other : windows) other.Active = false;
  w->Active = true;
  return {};
}

base::Status RecordingClient::SendKeys(int64_t index, const std::vector<std::string>& keys,
                                       bool literal) {
  calls.push_back("send " + std::to_string(index) + (literal ? " L " : " K ") +
                  base::Join(keys, "|"));
  if (failSend) return base::Fail(panes::ErrExited);
  return {};
}

base::Status RecordingClient::SetBuffer(const std::string& name, const std::string& data) {
  calls.push_back("set-buffer " + name + " " + std::to_string(data.size()));
  buffers[name] = data;
  return {};
}

base::Status RecordingClient::SetOption(int64_t index, const std::string& key,
                                        const std::string& value) {
  calls.push_back("set " + std::to_string(index) + " " + key + "=" + value);
  panes::Window* w = find(index);
  if (!w) return base::Fail(panes::NoWindow(index));
  w->Options[key] = value;
  return {};
}

base::Result<panes::OptionResult> RecordingClient::ShowOption(int64_t index,
                                                              const std::string& key) {
  panes::Window* w = find(index);
  if (!w) return base::Fail(panes::NoWindow(index));
  auto it = w->Options.find(key);
  if (it == w->Options.end()) return panes::OptionResult{};
  return panes::OptionResult{it->second, true};
}

base::Status RecordingClient::UnsetOption(int64_t index, const std::string& key) {
  calls.push_back("unset " + std::to_string(index) + " " + key);
  panes::Window* w = find(index);
  if (!w) return base::Fail(panes::NoWindow(index));
  w->Options.erase(key);
  return {};
}

base::Result<size_t> ChunkInput::Read(std::span<char> buf) {
  std::lock_guard lock(mu_);
  if (chunks_.empty()) return size_t{0};
  std::string c = std::move(chunks_.front());
  chunks_.pop_front();
  std::copy(c.begin(), c.end(), buf.begin());
  return c.size();
}

}  // namespace halvorn::shims

// A scripted pane host that carries out the tmux commands' changes on its window list and
// records every call that changes something, one text line per call.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {

class RecordingClient : public panes::testing::FakePanes {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::string> buffers;
  std::vector<panes::NewWindowRequest> created;
  std::string captured;  // what Capture returns
  bool failSend = false;

  base::Result<std::unique_ptr<panes::Attachment>> Attach(int64_t index, int64_t cols, int64_t rows,
                                                          bool passive) override;
  base::Result<std::string> Capture(int64_t index, const panes::CaptureOptions& o) override;
  base::Status DeleteBuffer(const std::string& name) override;
  base::Result<int64_t> DetachSession(const std::string& session) override;
  base::Status KillWindow(int64_t index) override;
  base::Result<panes::Window> NewWindow(const panes::NewWindowRequest& req) override;
  base::Status PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                           bool deleteAfter) override;
  base::Status RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                             int64_t rows) override;
  base::Status ResizeWindow(int64_t index, int64_t cols, int64_t rows) override;
  base::Status SelectWindow(int64_t index) override;
  base::Status SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) override;
  base::Status SetBuffer(const std::string& name, const std::string& data) override;
  base::Status SetOption(int64_t index, const std::string& key, const std::string& value) override;
  base::Result<panes::OptionResult> ShowOption(int64_t index, const std::string& key) override;
  base::Status UnsetOption(int64_t index, const std::string& key) override;

  // What the attachments received, one entry per Write, "@<index>:" and the bytes; the
  // attachments' program exits when `exitOnAttach` is set.
  std::vector<std::string> typed;
  std::vector<std::string> resizes;
  bool exitOnAttach = false;
  std::mutex mu;

 private:
  panes::Window* find(int64_t index);
};

// An input that yields the given chunks one read at a time, then its end.
class ChunkInput : public Input {
 public:
  explicit ChunkInput(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  base::Result<size_t> Read(std::span<char> buf) override;

 private:
  std::mutex mu_;
  std::deque<std::string> chunks_;
};

// An output several threads may write to.
class LockedOutput : public Output {
 public:
  base::Status Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    text_ += bytes;
    return {};
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace halvorn::shims

// A scripted Client for the server and socket-client tests: it records what reaches it and
// answers from fields the test sets.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "panes/client.h"

namespace halvorn::panes {

class FakeAttachment : public Attachment {
 public:
  void Push(std::string bytes);
  // Ends the stream; with an exit code, as a window whose program ended.
  void End(std::optional<int64_t> exitCode);

  base::Status Close() override;
  int64_t ExitCode() override;
  base::Signal Exited() override { return exited_; }
  base::Result<size_t> Read(std::span<char> buf) override;
  base::Status Resize(int64_t cols, int64_t rows) override;
  base::Result<size_t> Write(std::string_view data) override;

  // Waits until `pred` holds under the lock (or 5 s pass); returns whether it held.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return pred(*this); });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> out;
  bool ended = false;
  bool closed = false;
  bool refuseInput = false;  // Write fails with ErrExited
  std::vector<std::string> writes;
  std::vector<std::pair<int64_t, int64_t>> resizes;
  int64_t exitCode = 0;
  base::Signal exited_;
};

class FakeHost : public Client {
 public:
  std::mutex mu;
  int64_t windows = 0;
  int hellos = 0;
  std::vector<std::string> calls;  // op names with their arguments, in order
  std::optional<bool> lastPassive;
  std::shared_ptr<FakeAttachment> attachment = std::make_shared<FakeAttachment>();
  AttachRequest lastAttach;
  static const std::string capturedAt;  // what CaptureAt answers

  void record(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }

  base::Result<std::unique_ptr<Attachment>> Attach(int64_t index, int64_t cols, int64_t rows,
                                                   bool passive) override;
  base::Result<std::unique_ptr<Attachment>> AttachWith(const AttachRequest& req) override;
  base::Result<std::string> Capture(int64_t index, const CaptureOptions& opts) override;
  // Answers a text that needs every kind of escape on the wire.
  base::Result<std::string> CaptureAt(const WindowTarget& target,
                                      const CaptureOptions& opts) override;
  base::Status Close() override { return {}; }
  base::Status DeleteBuffer(const std::string& name) override;
  base::Result<int64_t> DetachSession(const std::string& session) override;
  base::Result<Window> Get(int64_t index) override;
  base::Result<Window> GetBrief(int64_t index) override;
  base::Result<Window> GetAt(const WindowTarget& target, bool brief) override;
  base::Status KillWindow(int64_t index) override;
  base::Result<std::vector<Window>> List(bool includeHidden) override;
  base::Result<std::vector<Window>> ListBrief(bool includeHidden) override;
  base::Result<std::vector<ClientInfo>> ListClients() override;
  base::Result<Window> NewWindow(const NewWindowRequest& req) override;
  base::Status Paste(int64_t index, const std::string& text, bool bracketed, bool raw) override;
  base::Status PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                           bool deleteAfter) override;
  base::Result<std::vector<Proc>> ProcTable() override;
  base::Status RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                             int64_t rows) override;
  base::Status ResizeWindow(int64_t index, int64_t cols, int64_t rows) override;
  base::Result<panes::Screen> Screen(int64_t index) override;
  base::Status SelectWindow(int64_t index) override;
  base::Status SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) override;
  base::Status SendKeysAt(const WindowTarget& target, const std::vector<std::string>& keys,
                          bool literal) override;
  base::Status SetBuffer(const std::string& name, const std::string& data) override;
  base::Status SetOption(int64_t index, const std::string& key, const std::string& value) override;
  base::Result<OptionResult> ShowOption(int64_t index, const std::string& key) override;
  base::Status UnsetOption(int64_t index, const std::string& key) override;
};

}  // namespace halvorn::panes

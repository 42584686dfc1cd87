// The pane host that the server and socket-client tests serve: the in-memory one every package's
// tests share (panes/fake_test.h) answers, and each call is recorded with every argument as it
// reached the host, which is what these tests check the wire carries.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "panes/client.h"
#include "panes/fake_test.h"

namespace halvorn::panes {

class FakeHost : public Client {
 public:
  // The model starts with window 0 ("@0", "bash", alive: its screen "line1\nline2\n", its
  // program attachable), the hidden windows 1 (pane "%2") and 3 (pane "%5", its screen
  // `capturedAt`) beside the active window 2, one process, the clients client-1 to client-3 of
  // session "tag" and the buffer "buffer0".
  FakeHost();

  testing::FakePanes model;
  std::mutex mu;
  int64_t windows = 0;  // what the hello and shutdown count: the tests' server reads it
  int hellos = 0;
  std::vector<std::string> calls;  // op names with their arguments, in order
  // A text that needs every kind of escape on the wire.
  static const std::string capturedAt;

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

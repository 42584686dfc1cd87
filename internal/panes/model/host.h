// The pane host's model: the table of windows, each one program on a pseudo terminal behind a
// terminal emulator, with options, attached clients, input and paste buffers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "panes/client.h"

namespace halvorn::pty {
class Process;
}

namespace halvorn::panes {

struct HostWindow;

// Starts a window's program on a terminal, as pty::Start does.
using ProgramStarter = std::function<base::Result<std::unique_ptr<pty::Process>>(
    const std::vector<std::string>& argv, const std::string& cmdline,
    const std::vector<std::string>& env, const std::string& dir, int64_t cols, int64_t rows)>;

class Host final : public Client {
 public:
  // `start` null: pty::Start.
  explicit Host(ProgramStarter start = nullptr);
  ~Host() override;  // Close(), then waits for every window's tasks
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  base::Result<std::unique_ptr<Attachment>> Attach(int64_t index, int64_t cols, int64_t rows,
                                                   bool passive) override;
  base::Result<std::unique_ptr<Attachment>> AttachWith(const AttachRequest& req) override;
  base::Result<std::string> Capture(int64_t index, const CaptureOptions& opts) override;
  base::Result<std::string> CaptureAt(const WindowTarget& target,
                                      const CaptureOptions& opts) override;
  // Kills every window; no window is created afterwards. Always succeeds.
  base::Status Close() override;
  base::Status DeleteBuffer(const std::string& name) override;
  base::Result<int64_t> DetachSession(const std::string& session) override;
  base::Result<Window> Get(int64_t index) override;
  base::Result<Window> GetBrief(int64_t index) override;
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
  base::Result<Window> GetAt(const WindowTarget& target, bool brief) override;
  base::Status SendKeysAt(const WindowTarget& target, const std::vector<std::string>& keys,
                          bool literal) override;
  base::Status SetBuffer(const std::string& name, const std::string& data) override;
  base::Status SetOption(int64_t index, const std::string& key, const std::string& value) override;
  base::Result<OptionResult> ShowOption(int64_t index, const std::string& key) override;
  base::Status UnsetOption(int64_t index, const std::string& key) override;

  // Windows in the table, hidden and exited-but-kept ones included.
  int64_t WindowCount();

 private:
  friend struct HostWindow;
  struct BufferEntry {
    std::string data;
    uint64_t generation = 0;
    bool automatic = false;  // made with an empty name; dropped past the limit
  };

  base::Result<std::shared_ptr<HostWindow>> lookup(int64_t index);
  // The index of the window a target names, from the windows as they are now.
  base::Result<int64_t> resolve(const WindowTarget& target);
  // `procs` null: without Command.
  Window describeLocked(HostWindow& w, const std::vector<Proc>* procs);
  base::Result<Window> get(int64_t index, bool command);
  base::Result<std::vector<Window>> list(bool includeHidden, bool command);
  void fixActiveLocked();
  // `withArgs` false: rows without command lines, enough to find each window's Command.
  std::vector<Proc> procTableFor(const std::vector<std::shared_ptr<HostWindow>>* only,
                                 bool withArgs);
  std::vector<std::shared_ptr<HostWindow>> windowsCopy();
  void joinFinishedLocked();
  void exitWindow(const std::shared_ptr<HostWindow>& w);
  void dropOldAutomaticLocked();

  ProgramStarter start_;
  std::mutex mu_;  // guards everything below
  std::map<int64_t, std::shared_ptr<HostWindow>> windows_;
  // Indices taken by windows whose programs are being started.
  std::set<int64_t> starting_;
  int64_t nextWin_ = 0;
  int64_t nextPane_ = 0;
  int64_t nextCli_ = 0;
  int64_t active_ = -1;
  static constexpr size_t maxAutomaticBuffers = 50;
  std::map<std::string, BufferEntry> buffers_;
  std::vector<std::string> bufOrder_;
  uint64_t bufGeneration_ = 0;
  int histMax_ = 10000;
  bool closed_ = false;
  // Every window whose tasks have not been joined yet, in or out of the table.
  std::vector<std::shared_ptr<HostWindow>> running_;
};

}  // namespace halvorn::panes

// An in-memory pane host for every package's tests, benchmarks and fuzz targets: windows with
// options, a process table, screens, attached clients and attachable programs, scripted answers
// and errors per operation, and a record of what reached it. It is a Client itself, and hands
// out clients that borrow it through Connector.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "panes/client.h"

namespace halvorn::panes::testing {

using Dims = std::pair<int64_t, int64_t>;

// One window's program as its attachments see it.
struct FakeProgram {
  std::mutex mu;
  std::condition_variable changed;  // notified by every change below
  std::deque<std::string> output;   // handed out by Read, in order
  // Once the output is out: exit with this code (Exited first, then the end of the stream) ...
  std::optional<int64_t> exitCode;
  // ... or end the stream without an exit; with neither, Read waits until Close.
  bool endOutput = false;
  bool failWrites = false;  // Write fails with ErrExited

  std::string input;                // what was written
  std::vector<std::string> writes;  // the same, one entry a Write
  std::vector<Dims> resizes;
  bool closed = false;
  base::Signal exited;

  // More output, while attachments may be reading.
  void Push(std::string bytes);
  // The end of the output once it is read: an exit with `code`, or none without one.
  void End(std::optional<int64_t> code);
  // Waits until `pred` holds under the lock (or 5 s pass); returns whether it held.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return pred(*this); });
  }
};

struct AttachCall {
  int64_t index, cols, rows;
  bool passive;
  bool operator==(const AttachCall&) const = default;
};

class FakePanes : public Client {
 public:
  std::mutex mu;
  std::vector<Window> windows;  // kept in index order
  std::vector<Proc> procs;
  // What Screen answers, by window index; Capture answers its text. A window without one has
  // no screen.
  std::map<int64_t, panes::Screen> screens;
  // What ListClients answers, as RefreshClient and DetachSession leave them.
  std::vector<ClientInfo> clients;
  std::map<std::string, std::string> buffers;                // by name
  std::map<int64_t, std::shared_ptr<FakeProgram>> programs;  // what Attach reaches, by index
  std::map<std::string, base::Error> failures;               // op name -> the error it answers
  std::vector<NewWindowRequest> created;
  std::vector<AttachCall> attaches;
  std::vector<std::string> calls;  // "op index" in order
  // Connecting fails with `downError`.
  bool down = false;
  base::Error downError{"pane host: dial unix panes.sock: connect: connection refused"};
  // Typing: what was pasted and which keys were pressed, by window, in order. Capture answers
  // the scripted screens of a window first, one a call, each then staying its screen; onInput
  // (called with the lock held, `key` empty for a paste) lets a screen answer the input.
  std::vector<std::pair<int64_t, std::string>> pastes;
  std::vector<std::pair<int64_t, std::string>> keys;
  std::map<int64_t, std::deque<std::string>> captureScript;
  std::function<void(FakePanes&, int64_t index, const std::string& key, const std::string& text)>
      onInput;
  // Called before kill, new-window, set-option and ps run, outside the lock, with the op's name:
  // lets a test change what a caller sees while it waits on the pane host.
  std::function<void(const std::string& op)> onCall;
  int connects = 0;
  int closes = 0;
  int fullCalls = 0;  // Get and List: the records with their Command; the brief forms leave it out

  // A window at the lowest free index, like the pane host's, with a blank 200x50 screen.
  Window& AddWindow(std::string name, std::string cwd, OptionMap options = {});
  // A process in a window; `startSecond` orders the processes of one window.
  void AddProc(int64_t window, int64_t pid, std::string args, int64_t startSecond = 0);
  // The text of a window's screen, made a blank 200x50 one first when it has none (lock held,
  // or before any client runs).
  std::string& ScreenText(int64_t index);
  std::string Option(int64_t index, const std::string& key);
  std::vector<std::string> Calls();
  // How many calls of `op` arrived.
  int Count(const std::string& op);

  // Clients that borrow this host; it must outlive them.
  std::function<base::Result<std::unique_ptr<Client>>()> Connector();

  base::Result<std::unique_ptr<Attachment>> Attach(int64_t index, int64_t cols, int64_t rows,
                                                   bool passive) override;
  base::Result<std::unique_ptr<Attachment>> AttachWith(const AttachRequest& req) override;
  base::Result<std::string> Capture(int64_t index, const CaptureOptions& opts) override;
  base::Status Close() override;
  base::Status DeleteBuffer(const std::string& name) override;
  // Ends the clients of `session` and answers how many there were.
  base::Result<int64_t> DetachSession(const std::string& session) override;
  base::Result<Window> Get(int64_t index) override;
  base::Result<Window> GetBrief(int64_t index) override;
  // Resolved among the windows as the pane host does; recorded as "get-at".
  base::Result<Window> GetAt(const WindowTarget& target, bool brief) override;
  base::Status KillWindow(int64_t index) override;
  base::Result<std::vector<Window>> List(bool includeHidden) override;
  base::Result<std::vector<Window>> ListBrief(bool includeHidden) override;
  base::Result<std::vector<ClientInfo>> ListClients() override;
  base::Result<Window> NewWindow(const NewWindowRequest& req) override;
  base::Status Paste(int64_t index, const std::string& text, bool bracketed, bool raw) override;
  // Pastes the buffer's text as Paste does.
  base::Status PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                           bool deleteAfter) override;
  base::Result<std::vector<Proc>> ProcTable() override;
  base::Status RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                             int64_t rows) override;
  base::Status ResizeWindow(int64_t index, int64_t cols, int64_t rows) override;
  base::Result<panes::Screen> Screen(int64_t index) override;
  base::Status SelectWindow(int64_t index) override;
  base::Status SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) override;
  // An empty name is the lowest free "buffer<n>".
  base::Status SetBuffer(const std::string& name, const std::string& data) override;
  base::Status SetOption(int64_t index, const std::string& key, const std::string& value) override;
  base::Result<OptionResult> ShowOption(int64_t index, const std::string& key) override;
  base::Status UnsetOption(int64_t index, const std::string& key) override;

 private:
  // The scripted failure of `op` when there is one (lock held).
  std::optional<base::Error> failure(const std::string& op);
  // Records `call`, then answers the failure of `op` (lock held).
  std::optional<base::Error> arrive(const std::string& op, std::string call);
  Window* find(int64_t index);
  base::Result<Window> record(int64_t index, bool full);
  base::Result<std::vector<Window>> records(bool includeHidden, bool full);
  // Types `text` into a window (lock held).
  base::Status paste(int64_t index, const std::string& text);
  void before(const std::string& op);
};

}  // namespace halvorn::panes::testing

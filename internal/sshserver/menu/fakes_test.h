// A scripted SSH session and pane host for the menu's tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "panes/client.h"
#include "sshserver/menu/menu.h"

namespace halvorn::sshserver::testing {

using dims = std::pair<int64_t, int64_t>;

// The peer's side: chunks it types, everything the menu wrote, and the attachment store.
class fakeSession : public MenuSession {
 public:
  explicit fakeSession(dims size = {80, 24}) : size_(size) {}
  // Ends the input and checks that no reader is left: the menu's reader holds the session until
  // it has seen the end.
  ~fakeSession() override;
  // For a test that starts no reader.
  void NoReader();

  void Feed(std::string chunk);
  void End();
  // Waits until the menu has read all but `n` of the fed chunks.
  void WaitInputLeft(size_t n);
  // Waits up to 10 s until the output holds `text`.
  bool WaitFor(const std::string& text);
  std::string Output();

  // What SetAttachment answers when storing an attachment (a window change came meanwhile).
  void SizeAtStore(dims size);
  // One entry per SetAttachment: true for storing, false for clearing.
  std::vector<bool> Stores();
  std::shared_ptr<panes::Attachment> Stored();

  base::Result<size_t> ReadInput(std::span<char> buf) override;
  base::Status WriteOutput(std::string_view data) override;
  dims Size() override;
  dims SetAttachment(std::shared_ptr<panes::Attachment> att) override;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> input_;
  bool ended_ = false;
  bool readerExpected_ = true;
  bool readerDone_ = false;  // a ReadInput returned 0
  std::string output_;
  dims size_;
  std::optional<dims> sizeAtStore_;
  std::vector<bool> stores_;
  std::shared_ptr<panes::Attachment> att_;
};

// One window's program as its attachments see it.
struct fakeWindow {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::string> output;  // handed out by Read, in order
  // Once the output is out: exit with this code (Exited first, then the end of the stream) ...
  std::optional<int64_t> exitCode;
  // ... or end the stream without an exit; with neither, Read waits until Close.
  bool endOutput = false;
  bool failWrites = false;

  std::string input;  // what was written
  std::vector<dims> resizes;
  bool closed = false;
  base::Signal exited;
};

struct attachCall {
  int64_t index, cols, rows;
  bool passive;
  bool operator==(const attachCall&) const = default;
};

// The pane host: windows to list and the programs behind those that can be attached.
struct fakeHost {
  std::mutex mu;
  std::vector<panes::Window> windows;
  std::map<int64_t, std::shared_ptr<fakeWindow>> programs;  // index -> program
  std::optional<base::Error> listError;
  std::vector<attachCall> attaches;
  int closes = 0;
};

// A client of `host`; the menu owns it, the test keeps the host.
class fakePanes : public panes::Client {
 public:
  explicit fakePanes(std::shared_ptr<fakeHost> host) : h_(std::move(host)) {}

  base::Result<std::unique_ptr<panes::Attachment>> Attach(int64_t index, int64_t cols, int64_t rows,
                                                          bool passive) override;
  base::Result<std::unique_ptr<panes::Attachment>> AttachWith(const panes::AttachRequest&) override;
  base::Result<std::string> Capture(int64_t, const panes::CaptureOptions&) override;
  base::Status Close() override;
  base::Status DeleteBuffer(const std::string&) override;
  base::Result<int64_t> DetachSession(const std::string&) override;
  base::Result<panes::Window> Get(int64_t) override;
  base::Status KillWindow(int64_t) override;
  base::Result<std::vector<panes::Window>> List(bool includeHidden) override;
  base::Result<std::vector<panes::ClientInfo>> ListClients() override;
  base::Result<panes::Window> NewWindow(const panes::NewWindowRequest&) override;
  base::Status Paste(int64_t, const std::string&, bool, bool) override;
  base::Status PasteBuffer(const std::string&, int64_t, bool, bool, bool) override;
  base::Result<std::vector<panes::Proc>> ProcTable() override;
  base::Status RefreshClient(const std::string&, std::optional<bool>, int64_t, int64_t) override;
  base::Status ResizeWindow(int64_t, int64_t, int64_t) override;
  base::Result<panes::Screen> Screen(int64_t) override;
  base::Status SelectWindow(int64_t) override;
  base::Status SendKeys(int64_t, const std::vector<std::string>&, bool) override;
  base::Status SetBuffer(const std::string&, const std::string&) override;
  base::Status SetOption(int64_t, const std::string&, const std::string&) override;
  base::Result<panes::OptionResult> ShowOption(int64_t, const std::string&) override;
  base::Status UnsetOption(int64_t, const std::string&) override;

 private:
  std::shared_ptr<fakeHost> h_;
};

// A connector to `host`.
PanesConnector connector(std::shared_ptr<fakeHost> host);

// A live window with a program behind it.
panes::Window window(int64_t index, std::string name, std::string cwd = "/home/ubuntu");

}  // namespace halvorn::sshserver::testing

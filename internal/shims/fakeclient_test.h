// A scripted pane host for the shims' tests: windows, clients and screens the test sets, and a
// count of the screen requests that reach it; string streams; the tests' private data folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panes/client.h"
#include "shims/stream.h"

namespace halvorn::shims {

class FakeClient : public panes::Client {
 public:
  std::vector<panes::Window> windows;
  std::vector<panes::ClientInfo> attached;
  std::map<int64_t, panes::Screen> screens;  // a window without one fails its Screen
  bool failList = false;  // the pane host is gone: List and Get fail
  bool failClients = false;
  int listCalls = 0;  // List and ListBrief
  int fullCalls = 0;  // List and Get: the records with Command
  int screenCalls = 0;

  base::Result<std::unique_ptr<panes::Attachment>> Attach(int64_t, int64_t, int64_t, bool) override;
  base::Result<std::unique_ptr<panes::Attachment>> AttachWith(const panes::AttachRequest&) override;
  base::Result<std::string> Capture(int64_t, const panes::CaptureOptions&) override;
  base::Status Close() override { return {}; }
  base::Status DeleteBuffer(const std::string&) override;
  base::Result<int64_t> DetachSession(const std::string&) override;
  base::Result<panes::Window> Get(int64_t index) override;
  base::Result<panes::Window> GetBrief(int64_t index) override;
  base::Status KillWindow(int64_t) override;
  base::Result<std::vector<panes::Window>> List(bool includeHidden) override;
  base::Result<std::vector<panes::Window>> ListBrief(bool includeHidden) override;
  base::Result<std::vector<panes::ClientInfo>> ListClients() override;
  base::Result<panes::Window> NewWindow(const panes::NewWindowRequest&) override;
  base::Status Paste(int64_t, const std::string&, bool, bool) override;
  base::Status PasteBuffer(const std::string&, int64_t, bool, bool, bool) override;
  base::Result<std::vector<panes::Proc>> ProcTable() override;
  base::Status RefreshClient(const std::string&, std::optional<bool>, int64_t, int64_t) override;
  base::Status ResizeWindow(int64_t, int64_t, int64_t) override;
  base::Result<panes::Screen> Screen(int64_t index) override;
  base::Status SelectWindow(int64_t) override;
  base::Status SendKeys(int64_t, const std::vector<std::string>&, bool) override;
  base::Status SetBuffer(const std::string&, const std::string&) override;
  base::Status SetOption(int64_t, const std::string&, const std::string&) override;
  base::Result<panes::OptionResult> ShowOption(int64_t, const std::string&) override;
  base::Status UnsetOption(int64_t, const std::string&) override;

 private:
  base::Result<panes::Window> found(int64_t index);
  base::Result<std::vector<panes::Window>> listed(bool includeHidden);
};

// A visible window whose ids follow its index ("@<i>", "%<i>").
panes::Window window(int64_t index, std::string name, bool active = false);

panes::Screen screen(int64_t height, int64_t cursorX, int64_t cursorY, bool cursorVisible,
                     bool altScreen);
panes::ClientInfo clientInfo(std::string id, std::string flags = "", std::string tty = "",
                             std::string session = "", base::SysTime activity = {});

class StringOutput : public Output {
 public:
  std::string text;
  int writes = 0;
  base::Status Write(std::string_view bytes) override {
    text += bytes;
    ++writes;
    return {};
  }
};

class EmptyInput : public Input {
 public:
  base::Result<size_t> Read(std::span<char>) override { return 0; }
};

// The private data folder every test of this package works in (set before first use).
const std::string& testDataDir();

}  // namespace halvorn::shims

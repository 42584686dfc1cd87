// The socket Client every process but the pane host uses, and its attachments.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/socket.h"
#include "panes/client.h"
#include "panes/wire/connsource.h"
#include "panes/wire/protocol.h"
#include "panes/wire/remoteattachment.h"

namespace halvorn::panes {

// A connection to the pane host on panes.sock in the data folder.
base::Result<std::unique_ptr<Client>> Connect();
// A connection to the pane host listening at `path`; fails with the dial or hello failure.
base::Result<std::unique_ptr<Client>> Dial(const std::string& path);
// The same for a short-lived caller: fails only with the dial failure, and each new
// connection's hello goes out with its first request, in one write, so a call costs one round
// trip (a failed hello fails that call).
base::Result<std::unique_ptr<Client>> ConnectQuick();
base::Result<std::unique_ptr<Client>> DialQuick(const std::string& path);
// An attachment on a connection of its own to the pane host listening at `path`, offering it
// `terminal` (see frameTerminal) when given.
base::Result<std::unique_ptr<RemoteAttachment>> DialAttach(
    const std::string& path, const AttachRequest& req, std::optional<int> terminal = std::nullopt);

class SocketClient : public Client {
 public:
  explicit SocketClient(std::string path, bool helloWithFirst = false)
      : path_(std::move(path)), helloWithFirst_(helloWithFirst) {}

  // Connects (dial and hello) under the mutex; the first connection of Dial.
  base::Status Open();
  // One request with the retry rule: read-only ops are repeated once on a fresh connection
  // after a transport failure. `dest` receives the result when there is one.
  base::Status call(const Request& req, base::Json* dest);

  base::Result<std::unique_ptr<Attachment>> Attach(int64_t index, int64_t cols, int64_t rows,
                                                   bool passive) override;
  base::Result<std::unique_ptr<Attachment>> AttachWith(const AttachRequest& req) override;
  base::Result<std::string> Capture(int64_t index, const CaptureOptions& opts) override;
  base::Result<std::string> CaptureAt(const WindowTarget& target,
                                      const CaptureOptions& opts) override;
  base::Status Close() override;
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

 private:
  struct TransportFailure {
    base::Error err;
    bool transport;  // a connErr: the connection is dropped and may be retried
    // The hello sent with the request failed: the connection is dropped, never retried.
    bool helloFailed = false;
  };
  base::Status connectLocked();
  std::optional<TransportFailure> roundTripLocked(const Request& req, base::Json* dest);
  void dropLocked();
  template <typename T>
  base::Result<T> get(const Request& req);
  base::Result<std::string> capture(Request& r, const CaptureOptions& opts);

  std::string path_;
  // Set: connecting only dials; the hello rides with the connection's first request.
  bool helloWithFirst_;
  bool helloOwed_ = false;
  // Guards helloOwed_ and the connection below; held over a whole request and its reply.
  std::mutex mu_;
  std::unique_ptr<base::Conn> conn_;
  std::unique_ptr<ConnSource> src_;
  std::unique_ptr<BufReader> reader_;
};

}  // namespace halvorn::panes

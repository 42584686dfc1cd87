#include "panes/wire/socketclient.h"

#include <chrono>
#include <utility>

#include "panes/wire/wire.h"
#include "paths/paths.h"

namespace halvorn::panes {

using base::Error;
using base::Json;
using base::Result;
using base::Status;
using namespace std::chrono_literals;

namespace {

constexpr auto dialLimit = 3s;
constexpr auto roundTripLimit = 60s;
constexpr auto attachReplyLimit = 30s;

// Repeated once after a transport failure; every other op may already have been carried out.
constexpr std::string_view readOnlyOps[] = {"list",   "get",          "show-option", "capture",
                                            "screen", "list-clients", "proc-table"};

bool readOnly(std::string_view op) {
  for (auto o : readOnlyOps) {
    if (o == op) return true;
  }
  return false;
}

Error connErr(const Error& cause) { return cause.WrapAs("pane host: " + cause.Message()); }

Request op(const char* name, int64_t index = 0) {
  Request r;
  r.op = name;
  r.index = index;
  return r;
}

}  // namespace

Result<std::unique_ptr<Client>> Dial(const std::string& path) {
  auto c = std::make_unique<SocketClient>(path);
  if (auto s = c->Open(); !s) return std::unexpected(s.error());
  return std::unique_ptr<Client>(std::move(c));
}

Result<std::unique_ptr<Client>> Connect() { return Dial(paths::PanesSocket()); }

Result<std::unique_ptr<Client>> DialQuick(const std::string& path) {
  auto c = std::make_unique<SocketClient>(path, true);
  if (auto s = c->Open(); !s) return std::unexpected(s.error());
  return std::unique_ptr<Client>(std::move(c));
}

Result<std::unique_ptr<Client>> ConnectQuick() { return DialQuick(paths::PanesSocket()); }

Status SocketClient::Open() {
  std::lock_guard lock(mu_);
  return connectLocked();
}

void SocketClient::dropLocked() {
  helloOwed_ = false;
  reader_.reset();
  src_.reset();
  conn_.reset();
}

Status SocketClient::connectLocked() {
  auto conn = base::DialUnix(path_, base::Clock::now() + dialLimit);
  if (!conn) return std::unexpected(conn.error());
  conn_ = std::make_unique<base::Conn>(std::move(*conn));
  src_ = std::make_unique<ConnSource>(*conn_);
  reader_ = std::make_unique<BufReader>(*src_);
  if (helloWithFirst_) {
    helloOwed_ = true;
    return {};
  }
  Request hello = op("hello");
  hello.version = protocolVersion;
  if (auto f = roundTripLocked(hello, nullptr)) {
    dropLocked();
    return std::unexpected(f->err);
  }
  return {};
}

std::optional<SocketClient::TransportFailure> SocketClient::roundTripLocked(const Request& req,
                                                                            Json* dest) {
  std::string line;
  bool hello = std::exchange(helloOwed_, false);
  if (hello) {
    Request h = op("hello");
    h.version = protocolVersion;
    line = encodeRequest(h) + "\n";
  }
  line += encodeRequest(req) + "\n";
  base::Deadline deadline = base::Clock::now() + roundTripLimit;
  src_->SetDeadline(deadline);
  struct DeadlineReset {
    ConnSource* s;
    ~DeadlineReset() { s->SetDeadline(std::nullopt); }
  } clearDeadline{src_.get()};
  if (auto s = conn_->Write(line, deadline); !s) return TransportFailure{connErr(s.error()), true};
  if (hello) {
    // A failed hello fails this call as a failed connect would: not retried, connection gone.
    auto helloReply = readLine(*reader_);
    std::optional<Error> failed;
    if (!helloReply) {
      failed = connErr(helloReply.error());
    } else if (auto r = decodeResponse(*helloReply); !r) {
      failed = connErr(r.error());
    } else if (!r->ok) {
      failed = errorFromReply(*r);
    }
    if (failed) return TransportFailure{*failed, false, true};
  }
  auto reply = readLine(*reader_);
  if (!reply) return TransportFailure{connErr(reply.error()), true};
  auto resp = decodeResponse(*reply);
  if (!resp) return TransportFailure{connErr(resp.error()), true};
  if (!resp->ok) return TransportFailure{errorFromReply(*resp), false};
  if (dest && resp->result) *dest = std::move(*resp->result);
  return std::nullopt;
}

Status SocketClient::call(const Request& req, Json* dest) {
  std::lock_guard lock(mu_);
  for (int attempt = 0;; ++attempt) {
    if (!conn_) {
      if (auto s = connectLocked(); !s) return s;
    }
    auto f = roundTripLocked(req, dest);
    if (!f) return {};
    if (f->helloFailed) dropLocked();
    if (!f->transport) return std::unexpected(f->err);
    dropLocked();
    if (attempt > 0 || !readOnly(req.op)) return std::unexpected(f->err);
  }
}

template <typename T>
Result<T> SocketClient::get(const Request& req) {
  Json result;
  if (auto s = call(req, &result); !s) return std::unexpected(s.error());
  T out{};
  if (result.is_null()) return out;
  if (auto s = base::FromJson(result, out); !s) return std::unexpected(s.error());
  return out;
}

Status SocketClient::Close() {
  std::lock_guard lock(mu_);
  dropLocked();
  return {};
}

Result<Window> SocketClient::NewWindow(const NewWindowRequest& req) {
  Request r = op("new-window");
  r.newWindow = base::ToJson(req);
  return get<Window>(r);
}

Status SocketClient::KillWindow(int64_t index) { return call(op("kill-window", index), nullptr); }

Status SocketClient::SelectWindow(int64_t index) {
  return call(op("select-window", index), nullptr);
}

Result<std::vector<Window>> SocketClient::List(bool includeHidden) {
  Request r = op("list");
  r.includeHidden = includeHidden;
  return get<std::vector<Window>>(r);
}

Result<std::vector<Window>> SocketClient::ListBrief(bool includeHidden) {
  Request r = op("list");
  r.includeHidden = includeHidden;
  r.brief = true;
  return get<std::vector<Window>>(r);
}

Result<Window> SocketClient::Get(int64_t index) { return get<Window>(op("get", index)); }

Result<Window> SocketClient::GetBrief(int64_t index) {
  Request r = op("get", index);
  r.brief = true;
  return get<Window>(r);
}

Result<Window> SocketClient::GetAt(const WindowTarget& target, bool brief) {
  Request r = op("get");
  r.target = base::ToJson(target);
  r.brief = brief;
  return get<Window>(r);
}

Status SocketClient::SetOption(int64_t index, const std::string& key, const std::string& value) {
  Request r = op("set-option", index);
  r.key = key;
  r.value = value;
  return call(r, nullptr);
}

Status SocketClient::UnsetOption(int64_t index, const std::string& key) {
  Request r = op("unset-option", index);
  r.key = key;
  return call(r, nullptr);
}

Result<OptionResult> SocketClient::ShowOption(int64_t index, const std::string& key) {
  Request r = op("show-option", index);
  r.key = key;
  return get<OptionResult>(r);
}

Result<std::string> SocketClient::Capture(int64_t index, const CaptureOptions& opts) {
  Request r = op("capture", index);
  return capture(r, opts);
}

Result<std::string> SocketClient::CaptureAt(const WindowTarget& target,
                                            const CaptureOptions& opts) {
  Request r = op("capture");
  r.target = base::ToJson(target);
  return capture(r, opts);
}

Result<std::string> SocketClient::capture(Request& r, const CaptureOptions& opts) {
  r.capture = base::ToJson(opts);
  Json result;
  if (auto s = call(r, &result); !s) return std::unexpected(s.error());
  if (result.is_null()) return std::string();
  if (!result.is_string()) return base::Failf("json: cannot unmarshal capture result into string");
  // The text is the bulk of the reply: taken out of the document rather than copied.
  return std::move(result.get_ref<std::string&>());
}

Result<panes::Screen> SocketClient::Screen(int64_t index) {
  return get<panes::Screen>(op("screen", index));
}

Status SocketClient::SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) {
  Request r = op("send-keys", index);
  r.keys = keys;
  r.literal = literal;
  return call(r, nullptr);
}

Status SocketClient::SendKeysAt(const WindowTarget& target, const std::vector<std::string>& keys,
                                bool literal) {
  Request r = op("send-keys");
  r.target = base::ToJson(target);
  r.keys = keys;
  r.literal = literal;
  return call(r, nullptr);
}

Status SocketClient::Paste(int64_t index, const std::string& text, bool bracketed, bool raw) {
  Request r = op("paste", index);
  r.text = text;
  r.bracketed = bracketed;
  r.raw = raw;
  return call(r, nullptr);
}

Status SocketClient::ResizeWindow(int64_t index, int64_t cols, int64_t rows) {
  Request r = op("resize-window", index);
  r.cols = cols;
  r.rows = rows;
  return call(r, nullptr);
}

Result<std::vector<ClientInfo>> SocketClient::ListClients() {
  return get<std::vector<ClientInfo>>(op("list-clients"));
}

Result<std::vector<Proc>> SocketClient::ProcTable() {
  return get<std::vector<Proc>>(op("proc-table"));
}

Status SocketClient::SetBuffer(const std::string& name, const std::string& data) {
  Request r = op("set-buffer");
  r.name = name;
  r.data = data;
  return call(r, nullptr);
}

Status SocketClient::PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                                 bool deleteAfter) {
  Request r = op("paste-buffer", index);
  r.name = name;
  r.bracketed = bracketed;
  r.raw = raw;
  r.del = deleteAfter;
  return call(r, nullptr);
}

Status SocketClient::DeleteBuffer(const std::string& name) {
  Request r = op("delete-buffer");
  r.name = name;
  return call(r, nullptr);
}

Status SocketClient::RefreshClient(const std::string& name, std::optional<bool> passive,
                                   int64_t cols, int64_t rows) {
  Request r = op("refresh-client");
  r.id = name;
  r.passive = passive;
  r.cols = cols;
  r.rows = rows;
  return call(r, nullptr);
}

Result<int64_t> SocketClient::DetachSession(const std::string& session) {
  Request r = op("detach-session");
  r.session = session;
  Json result;
  if (auto s = call(r, &result); !s) return std::unexpected(s.error());
  if (result.is_null()) return int64_t{0};
  if (!result.is_number_integer()) return base::Failf("json: cannot unmarshal count into int64");
  return result.get<int64_t>();
}

Result<std::unique_ptr<Attachment>> SocketClient::Attach(int64_t index, int64_t cols, int64_t rows,
                                                         bool passive) {
  AttachRequest req;
  req.Index = index;
  req.Cols = cols;
  req.Rows = rows;
  req.Passive = passive;
  return AttachWith(req);
}

Result<std::unique_ptr<Attachment>> SocketClient::AttachWith(const AttachRequest& req) {
  auto att = DialAttach(path_, req);
  if (!att) return std::unexpected(att.error());
  return std::unique_ptr<Attachment>(std::move(*att));
}

Result<std::unique_ptr<RemoteAttachment>> DialAttach(const std::string& path,
                                                     const AttachRequest& req,
                                                     std::optional<int> terminal) {
  auto conn = base::DialUnix(path, base::Clock::now() + dialLimit);
  if (!conn) return std::unexpected(conn.error());
  auto att = std::make_unique<RemoteAttachment>(std::move(*conn));
  Request r = op("attach");
  r.attach = base::ToJson(req);
  if (auto s =
          att->handshake(encodeRequest(r) + "\n", base::Clock::now() + attachReplyLimit, terminal);
      !s) {
    return std::unexpected(s.error());
  }
  return att;
}

}  // namespace halvorn::panes

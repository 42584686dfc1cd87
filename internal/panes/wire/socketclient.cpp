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

request op(const char* name, int64_t index = 0) {
  request r;
  r.op = name;
  r.index = index;
  return r;
}

}  // namespace

Result<std::unique_ptr<Client>> Dial(const std::string& path) {
  auto c = std::make_unique<remote>(path);
  if (auto s = c->Open(); !s) return std::unexpected(s.error());
  return std::unique_ptr<Client>(std::move(c));
}

Result<std::unique_ptr<Client>> Connect() { return Dial(paths::PanesSocket()); }

Result<std::unique_ptr<Client>> DialQuick(const std::string& path) {
  auto c = std::make_unique<remote>(path, true);
  if (auto s = c->Open(); !s) return std::unexpected(s.error());
  return std::unique_ptr<Client>(std::move(c));
}

Result<std::unique_ptr<Client>> ConnectQuick() { return DialQuick(paths::PanesSocket()); }

Status remote::Open() {
  std::lock_guard lock(mu_);
  return connectLocked();
}

void remote::dropLocked() {
  helloOwed_ = false;
  reader_.reset();
  src_.reset();
  conn_.reset();
}

Status remote::connectLocked() {
  auto conn = base::DialUnix(path_, base::Clock::now() + dialLimit);
  if (!conn) return std::unexpected(conn.error());
  conn_ = std::make_unique<base::Conn>(std::move(*conn));
  src_ = std::make_unique<connSource>(*conn_);
  reader_ = std::make_unique<BufReader>(*src_);
  if (helloWithFirst_) {
    helloOwed_ = true;
    return {};
  }
  request hello = op("hello");
  hello.version = protocolVersion;
  if (auto f = roundTripLocked(hello, nullptr)) {
    dropLocked();
    return std::unexpected(f->err);
  }
  return {};
}

std::optional<remote::transportFailure> remote::roundTripLocked(const request& req, Json* dest) {
  std::string line;
  bool hello = std::exchange(helloOwed_, false);
  if (hello) {
    request h = op("hello");
    h.version = protocolVersion;
    line = encodeRequest(h) + "\n";
  }
  line += encodeRequest(req) + "\n";
  base::Deadline deadline = base::Clock::now() + roundTripLimit;
  src_->SetDeadline(deadline);
  struct clear {
    connSource* s;
    ~clear() { s->SetDeadline(std::nullopt); }
  } clearDeadline{src_.get()};
  if (auto s = conn_->Write(line, deadline); !s) return transportFailure{connErr(s.error()), true};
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
    if (failed) return transportFailure{*failed, false, true};
  }
  auto reply = readLine(*reader_);
  if (!reply) return transportFailure{connErr(reply.error()), true};
  auto resp = decodeResponse(*reply);
  if (!resp) return transportFailure{connErr(resp.error()), true};
  if (!resp->ok) return transportFailure{errorFromReply(*resp), false};
  if (dest && resp->result) *dest = std::move(*resp->result);
  return std::nullopt;
}

Status remote::call(const request& req, Json* dest) {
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
Result<T> remote::get(const request& req) {
  Json result;
  if (auto s = call(req, &result); !s) return std::unexpected(s.error());
  T out{};
  if (result.is_null()) return out;
  if (auto s = base::FromJson(result, out); !s) return std::unexpected(s.error());
  return out;
}

Status remote::Close() {
  std::lock_guard lock(mu_);
  dropLocked();
  return {};
}

Result<Window> remote::NewWindow(const NewWindowRequest& req) {
  request r = op("new-window");
  r.newWindow = base::ToJson(req);
  return get<Window>(r);
}

Status remote::KillWindow(int64_t index) { return call(op("kill-window", index), nullptr); }

Status remote::SelectWindow(int64_t index) { return call(op("select-window", index), nullptr); }

Result<std::vector<Window>> remote::List(bool includeHidden) {
  request r = op("list");
  r.includeHidden = includeHidden;
  return get<std::vector<Window>>(r);
}

Result<std::vector<Window>> remote::ListBrief(bool includeHidden) {
  request r = op("list");
  r.includeHidden = includeHidden;
  r.brief = true;
  return get<std::vector<Window>>(r);
}

Result<Window> remote::Get(int64_t index) { return get<Window>(op("get", index)); }

Result<Window> remote::GetBrief(int64_t index) {
  request r = op("get", index);
  r.brief = true;
  return get<Window>(r);
}

Status remote::SetOption(int64_t index, const std::string& key, const std::string& value) {
  request r = op("set-option", index);
  r.key = key;
  r.value = value;
  return call(r, nullptr);
}

Status remote::UnsetOption(int64_t index, const std::string& key) {
  request r = op("unset-option", index);
  r.key = key;
  return call(r, nullptr);
}

Result<OptionResult> remote::ShowOption(int64_t index, const std::string& key) {
  request r = op("show-option", index);
  r.key = key;
  return get<OptionResult>(r);
}

Result<std::string> remote::Capture(int64_t index, const CaptureOptions& opts) {
  request r = op("capture", index);
  return capture(r, opts);
}

Result<std::string> remote::CaptureAt(const WindowTarget& target, const CaptureOptions& opts) {
  request r = op("capture");
  r.target = base::ToJson(target);
  return capture(r, opts);
}

Result<std::string> remote::capture(request& r, const CaptureOptions& opts) {
  r.capture = base::ToJson(opts);
  Json result;
  if (auto s = call(r, &result); !s) return std::unexpected(s.error());
  if (result.is_null()) return std::string();
  if (!result.is_string()) return base::Failf("json: cannot unmarshal capture result into string");
  // The text is the bulk of the reply: taken out of the document rather than copied.
  return std::move(result.get_ref<std::string&>());
}

Result<panes::Screen> remote::Screen(int64_t index) {
  return get<panes::Screen>(op("screen", index));
}

Status remote::SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) {
  request r = op("send-keys", index);
  r.keys = keys;
  r.literal = literal;
  return call(r, nullptr);
}

Status remote::SendKeysAt(const WindowTarget& target, const std::vector<std::string>& keys,
                          bool literal) {
  request r = op("send-keys");
  r.target = base::ToJson(target);
  r.keys = keys;
  r.literal = literal;
  return call(r, nullptr);
}

Status remote::Paste(int64_t index, const std::string& text, bool bracketed, bool raw) {
  request r = op("paste", index);
  r.text = text;
  r.bracketed = bracketed;
  r.raw = raw;
  return call(r, nullptr);
}

Status remote::ResizeWindow(int64_t index, int64_t cols, int64_t rows) {
  request r = op("resize-window", index);
  r.cols = cols;
  r.rows = rows;
  return call(r, nullptr);
}

Result<std::vector<ClientInfo>> remote::ListClients() {
  return get<std::vector<ClientInfo>>(op("list-clients"));
}

Result<std::vector<Proc>> remote::ProcTable() { return get<std::vector<Proc>>(op("proc-table")); }

Status remote::SetBuffer(const std::string& name, const std::string& data) {
  request r = op("set-buffer");
  r.name = name;
  r.data = data;
  return call(r, nullptr);
}

Status remote::PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                           bool deleteAfter) {
  request r = op("paste-buffer", index);
  r.name = name;
  r.bracketed = bracketed;
  r.raw = raw;
  r.del = deleteAfter;
  return call(r, nullptr);
}

Status remote::DeleteBuffer(const std::string& name) {
  request r = op("delete-buffer");
  r.name = name;
  return call(r, nullptr);
}

Status remote::RefreshClient(const std::string& name, std::optional<bool> passive, int64_t cols,
                             int64_t rows) {
  request r = op("refresh-client");
  r.id = name;
  r.passive = passive;
  r.cols = cols;
  r.rows = rows;
  return call(r, nullptr);
}

Result<int64_t> remote::DetachSession(const std::string& session) {
  request r = op("detach-session");
  r.session = session;
  Json result;
  if (auto s = call(r, &result); !s) return std::unexpected(s.error());
  if (result.is_null()) return int64_t{0};
  if (!result.is_number_integer()) return base::Failf("json: cannot unmarshal count into int64");
  return result.get<int64_t>();
}

Result<std::unique_ptr<Attachment>> remote::Attach(int64_t index, int64_t cols, int64_t rows,
                                                   bool passive) {
  AttachRequest req;
  req.Index = index;
  req.Cols = cols;
  req.Rows = rows;
  req.Passive = passive;
  return AttachWith(req);
}

Result<std::unique_ptr<Attachment>> remote::AttachWith(const AttachRequest& req) {
  auto att = DialAttach(path_, req);
  if (!att) return std::unexpected(att.error());
  return std::unique_ptr<Attachment>(std::move(*att));
}

Result<std::unique_ptr<remoteAttachment>> DialAttach(const std::string& path,
                                                     const AttachRequest& req) {
  auto conn = base::DialUnix(path, base::Clock::now() + dialLimit);
  if (!conn) return std::unexpected(conn.error());
  auto att = std::make_unique<remoteAttachment>(std::move(*conn));
  request r = op("attach");
  r.attach = base::ToJson(req);
  if (auto s = att->handshake(encodeRequest(r) + "\n", base::Clock::now() + attachReplyLimit); !s) {
    return std::unexpected(s.error());
  }
  return att;
}

}  // namespace halvorn::panes

#include "hostexec/vms/bridge.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "hostexec/runner.h"
#include "hostexec/vms/frames.h"
#include "hostexec/vms/vms.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn::hostexec {
namespace {

constexpr int64_t kMaxTerminalSize = 65535;
constexpr std::string_view kSuccessHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";

std::mutex hookMu;
TerminalOpener& openTerminal() {
  static TerminalOpener* open = new TerminalOpener;
  return *open;
}

bool has(const base::Json& body, std::string_view key) {
  return body.is_object() && body.contains(key);
}

// The failure head and body; the body is JSON whatever the message holds.
std::string failureReply(const base::Error& err) {
  std::string body =
      base::WriteJSON(base::Json{{"error", "couldn't start a terminal: " + err.Message()}});
  return "HTTP/1.1 500 Error\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

base::Result<std::unique_ptr<Terminal>> newTerminal(const base::Json& body, int64_t cols,
                                                    int64_t rows) {
  TerminalOpener open;
  {
    std::lock_guard lock(hookMu);
    open = openTerminal();
  }
  if (!open) return base::Fail(base::Error("no terminal support"));
  if (!FindShell()) return base::Fail(base::Error(std::string(kNoGitBash)));
  std::string command;
  if (auto c = body.find("command"); c != body.end() && c->is_string()) {
    command = c->get<std::string>();
  }
  if (!command.empty()) command = MapCommand(command);
  EnvList env = EnvSet(CommandEnv(), "TERM", "xterm-256color");
  env = EnvSet(env, "COLORTERM", "truecolor");
  return open(command, env, paths::Home(), cols, rows);
}

// Which of the two directions ended first.
class Ending {
 public:
  void end(bool output) {
    std::lock_guard lock(mu_);
    if (!first_) first_ = output ? Side::Output : Side::Input;
    cv_.notify_all();
  }
  bool outputFirst() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return first_.has_value(); });
    return *first_ == Side::Output;
  }

 private:
  enum class Side { Input, Output };
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Side> first_;
};

void pumpInput(BridgeConn& conn, Terminal& term) {
  ReadExactly readExactly = [&](std::span<char> buf) -> base::Status {
    while (!buf.empty()) {
      auto n = conn.Read(buf);
      if (!n) return base::Fail(n.error());
      if (*n == 0) return base::Fail(base::Error("unexpected EOF"));
      buf = buf.subspan(*n);
    }
    return {};
  };
  readInputFrames(readExactly,
                  {.data = [&](std::string_view bytes) { return term.Write(bytes).has_value(); },
                   .resize = [&](uint16_t cols, uint16_t rows) { (void)term.Resize(cols, rows); }});
}

void pumpOutput(Terminal& term, FrameWriter& writer) {
  std::vector<char> frame(kFrameHead + kOutputChunk);
  std::span<char> room(frame.data() + kFrameHead, kOutputChunk);
  for (;;) {
    auto n = term.Read(room);
    if (!n || *n == 0) return;
    if (!writer.send(frameData, std::span<char>(frame.data(), kFrameHead + *n))) return;
  }
}

}  // namespace

void SetOpenTerminal(TerminalOpener open) {
  std::lock_guard lock(hookMu);
  openTerminal() = std::move(open);
}

int64_t terminalSize(const base::Json& body, std::string_view key, int64_t fallback) {
  auto it = body.is_object() ? body.find(key) : body.end();
  if (it == body.end() || !it->is_number()) return fallback;
  double v = std::trunc(it->get<double>());
  if (v < 1) return 1;
  if (v > kMaxTerminalSize) return kMaxTerminalSize;
  return static_cast<int64_t>(v);
}

base::Status AttachTerm::Close() {
  auto st = a_->Close();
  (void)c_->Close();
  return st;
}

int64_t AttachTerm::Wait() { return a_->Exited().Closed() ? a_->ExitCode() : 0; }

base::Result<std::unique_ptr<Terminal>> attachWindow(const base::Json& body, int64_t cols,
                                                     int64_t rows, const PaneConnector& panes) {
  if (!panes) return base::Fail(base::Error("no pane host"));
  auto c = panes();
  if (!c) return base::Fail(c.error());
  int64_t index = 0;
  if (auto w = body.find("window"); w != body.end() && w->is_number()) {
    index = static_cast<int64_t>(std::trunc(w->get<double>()));
  } else {
    auto windows = (*c)->List(false);
    if (!windows || windows->empty()) {
      (void)(*c)->Close();
      if (!windows) return base::Fail(windows.error());
      return base::Fail(base::Error("no window to attach to"));
    }
    index = windows->front().Index;
    for (const panes::Window& w : *windows) {
      if (w.Active) index = w.Index;
    }
  }
  bool passive = false;
  if (auto p = body.find("sizePassive"); p != body.end() && p->is_boolean())
    passive = p->get<bool>();
  auto a = (*c)->Attach(index, cols, rows, passive);
  if (!a) {
    (void)(*c)->Close();
    return base::Fail(a.error());
  }
  logx::Printf("exec: terminal attached to window {} (passive={})", index, passive);
  return std::unique_ptr<Terminal>(new AttachTerm(std::move(*a), std::move(*c)));
}

void ServeInteractive(BridgeConn& conn, const base::Json& body, const PaneConnector& panes) {
  int64_t cols = terminalSize(body, "cols", 80), rows = terminalSize(body, "rows", 24);
  auto term = has(body, "view") || has(body, "window") ? attachWindow(body, cols, rows, panes)
                                                       : newTerminal(body, cols, rows);
  if (!term) {
    (void)conn.Write(failureReply(term.error()));
    conn.Close();
    return;
  }
  if (!conn.Write(kSuccessHead)) {
    (void)(*term)->Close();
    conn.Close();
    return;
  }
  Terminal& t = **term;
  FrameWriter writer([&](std::string_view bytes) { return conn.Write(bytes); });
  Ending first;
  std::thread input([&] {
    pumpInput(conn, t);
    first.end(false);
  });
  std::thread output([&] {
    pumpOutput(t, writer);
    first.end(true);
  });
  if (first.outputFirst()) {
    output.join();
    // Once a write has failed the caller cannot get the exit frame, and a program still
    // running would keep Wait from returning.
    if (!writer.failed() && writer.sendExit(static_cast<int32_t>(t.Wait()))) conn.CloseWrite();
  }
  (void)t.Close();
  conn.Shutdown();
  if (output.joinable()) output.join();
  input.join();
  conn.Close();
}

}  // namespace halvorn::hostexec

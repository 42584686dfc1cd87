#include "panes/wire/server.h"

#include <chrono>
#include <thread>

#include "logx/logx.h"
#include "panes/model/queues.h"
#include "panes/wire/connsource.h"
#include "panes/wire/frameinput.h"
#include "panes/wire/terminal.h"
#include "panes/wire/terminalinput.h"
#include "panes/wire/wire.h"

namespace halvorn::panes {

using namespace std::chrono_literals;

namespace {
// Accept failures (descriptor shortage above all) are retried from this delay up to the cap.
constexpr auto acceptBackoffStart = 50ms;
constexpr auto acceptBackoffMax = 1s;
}  // namespace

void Server::Serve(base::Listener& listener) {
  auto backoff = acceptBackoffStart;
  while (true) {
    auto conn = listener.Accept();
    if (!conn) {
      if (listener.Closed()) return;
      logx::Printf("panes: accept: {}", conn.error());
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2,
                         std::chrono::duration_cast<std::chrono::milliseconds>(acceptBackoffMax));
      continue;
    }
    backoff = acceptBackoffStart;
    auto uid = base::PeerUID(*conn);
    if (!uid || *uid != base::OwnUID()) {
      logx::Printf("panes: refused a connection from uid {}",
                   uid ? std::to_string(*uid) : uid.error().Message());
      continue;
    }
    auto shared = std::make_shared<base::Conn>(std::move(*conn));
    {
      std::lock_guard lock(mu_);
      conns_.insert(shared);
    }
    connTasks_.Go([this, shared, &listener] {
      serveConn(shared, listener);
      shared->Shutdown();
      std::lock_guard lock(mu_);
      conns_.erase(shared);
    });
  }
}

void Server::CloseConnections() {
  {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) c->Shutdown();
  }
  connTasks_.Wait();
}

void Server::writeResp(base::Conn& conn, const base::Result<std::optional<base::Json>>& outcome) {
  // A failed write is noticed by the next read, which then ends the connection.
  std::string line = encodeResponse(outcome);
  line += '\n';
  (void)conn.Write(line);
}

void Server::serveConn(std::shared_ptr<base::Conn> conn, base::Listener& listener) {
  ConnSource src(*conn, true);
  BufReader reader(src);
  while (true) {
    auto line = readLine(reader);
    if (!line) return;
    auto req = decodeRequest(*line);
    if (!req) {
      writeResp(*conn, std::unexpected(base::Error("bad request: " + req.error().Message())));
      continue;
    }
    if (req->op == "attach") {
      serveAttach(*conn, src, reader, *req);
      return;
    }
    auto outcome = dispatch(*req);
    writeResp(*conn, outcome);
    if (req->op == "shutdown" && outcome) {
      listener.Close();
      return;
    }
  }
}

void Server::serveAttach(base::Conn& conn, ConnSource& src, BufReader& reader, const Request& req) {
  AttachRequest ar;
  if (req.attach) {
    if (auto s = base::FromJson(*req.attach, ar); !s) {
      writeResp(conn, std::unexpected(base::Error("bad request: " + s.error().Message())));
      return;
    }
  }
  base::Fd passed = src.TakeDescriptor();
  auto att = host_.AttachWith(ar);
  if (!att) {
    writeResp(conn, std::unexpected(att.error()));
    return;
  }
  writeResp(conn, std::optional<base::Json>());
  Attachment& a = **att;

  // Where the window's reader can, it takes the input itself: the keystroke and its echo are
  // then handled by one thread. What was read ahead goes in first, on this thread.
  auto* direct = dynamic_cast<SinkAttachment*>(&a);
  FrameInput in(conn, reader, a);
  std::thread input;
  bool open = direct == nullptr || in.Take();
  if (direct == nullptr || (open && !direct->StartInput(&in)))
    input = std::thread([&in] { in.Run(); });

  // A terminal passed with the request gets the output and gives the keys, both handled by the
  // window's reader like the connection's input; the connection then carries sizes and the end.
  std::unique_ptr<Terminal> tty;
  std::optional<TerminalInput> keys;
  if (direct != nullptr && open) tty = AdoptTerminal(std::move(passed));
  passed.Reset();
  if (tty) {
    keys.emplace(*tty, a);
    if (!direct->StartInput(&*keys)) {
      keys.reset();
      tty.reset();
    }
  }
  bool sent = !tty || conn.Write(encodeFrame(frameTerminal, "")).has_value();

  // Frames never interleave, nor do the terminal's bytes reorder: the window's output goes
  // straight out only while this thread has nothing taken and unwritten, and what such a write
  // leaves unfinished (`carry`) this thread writes before anything else.
  std::string carry;
  auto tryOut = [&](std::string_view bytes) {
    auto n = tty ? tty->TryWrite(bytes) : conn.TryWrite(bytes);
    if (!n || *n == 0) return SinkResult::refused;
    if (*n == bytes.size()) return SinkResult::sent;
    carry = bytes.substr(*n);
    return SinkResult::partial;
  };
  auto out = [&](std::string_view bytes) {
    return (tty ? tty->Write(bytes, conn) : conn.Write(bytes)).has_value();
  };
  if (direct != nullptr) {
    direct->SetSink([&](std::string_view data) {
      if (tty) return tryOut(data);
      std::string frames;
      for (size_t at = 0; at < data.size(); at += outputChunkBytes)
        frames += encodeFrame(frameData, data.substr(at, outputChunkBytes));
      return tryOut(frames);
    });
  }
  std::string buf(outputChunkBytes, '\0');
  while (sent) {
    bool flush = false;
    size_t n = 0;
    if (direct != nullptr) {
      n = direct->Next(std::span<char>(buf.data(), buf.size()), flush);
    } else if (auto r = a.Read(std::span<char>(buf.data(), buf.size())); r) {
      n = *r;
    }
    if (flush) {
      sent = out(carry);
      carry.clear();
      continue;
    }
    if (n == 0) break;
    std::string_view data(buf.data(), n);
    sent = tty ? out(data) : out(encodeFrame(frameData, data));
  }
  if (direct != nullptr) {
    direct->SetSink(nullptr);
    direct->StopInput();
  }
  // The terminal is let go of before the last frame, which tells the client it may restore it.
  bool detached = keys && keys->Detached();
  keys.reset();
  tty.reset();
  if (detached) {
    (void)conn.Write(encodeFrame(frameInputEnd, ""));
  } else if (sent && a.Exited().Closed()) {
    (void)conn.Write(encodeFrame(frameExit, encodeExitCode(static_cast<int32_t>(a.ExitCode()))));
  }
  (void)a.Close();
  conn.Shutdown();
  if (input.joinable()) input.join();
}

}  // namespace halvorn::panes

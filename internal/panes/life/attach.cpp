#include "panes/life/attach.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "panes/life/console.h"
#include "panes/wire/socketclient.h"

namespace halvorn::panes {

using namespace std::string_view_literals;

const std::string_view terminalReset =
    "\x1b[?1049l"                                   // leave the alternate screen
    "\x1b[?2004l"                                   // bracketed paste off
    "\x1b[?1l"                                      // cursor keys in normal mode
    "\x1b>"                                         // keypad in numeric mode
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l"  // mouse reporting off
    "\x1b[?1004l"                                   // focus reporting off
    "\x1b[r"                                        // scrolling region: the whole screen
    "\x1b[0m"                                       // attributes reset
    "\x1b[?25h"sv;                                  // cursor shown

namespace {

constexpr char prefixKey = 0x02;  // C-b
constexpr size_t inputPiece = 4096;

// The first reason to finish wins; later ones are dropped.
class finish {
 public:
  void Set(const char* reason) {
    std::lock_guard lock(mu_);
    if (!reason_) reason_ = reason;
    cv_.notify_all();
  }
  const char* Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return reason_ != nullptr; });
    return reason_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const char* reason_ = nullptr;
};

}  // namespace

prefixFilter::piece prefixFilter::Feed(std::string_view in) {
  piece out;
  for (char b : in) {
    if (prefix_) {
      prefix_ = false;
      if (b == prefixKey) {
        out.send += prefixKey;
      } else if (b == 'd') {
        out.detach = true;
        return out;
      } else {
        out.send += prefixKey;
        out.send += b;
      }
    } else if (b == prefixKey) {
      prefix_ = true;
    } else {
      out.send += b;
    }
  }
  return out;
}

int RunAttach(int64_t index, bool passive) {
  auto client = Connect();
  if (!client) {
    std::fprintf(stderr, "no pane host running: %s\n", client.error().Message().c_str());
    return 1;
  }
  if (!consoleIsTerminal()) {
    std::fputs("open terminal failed: not a terminal\n", stderr);
    (void)(*client)->Close();
    return 1;
  }
  auto [cols, rows] = consoleSize().value_or(std::pair{80, 24});
  auto attached = (*client)->Attach(index, cols, rows, passive);
  if (!attached) {
    if (attached.error().Is(ErrNoWindow)) {
      std::fprintf(stderr, "can't find window: %lld\n", static_cast<long long>(index));
    } else {
      std::fprintf(stderr, "%s\n", attached.error().Message().c_str());
    }
    (void)(*client)->Close();
    return 1;
  }
  // The input thread may still be blocked reading when this returns; what it uses is shared.
  std::shared_ptr<Attachment> att = std::move(*attached);
  auto restore = setupConsole();
  if (!restore) {
    (void)att->Close();
    std::fprintf(stderr, "terminal: %s\n", restore.error().Message().c_str());
    (void)(*client)->Close();
    return 1;
  }
  auto done = std::make_shared<finish>();

  std::thread output([att, done] {
    std::string buf(65536, '\0');
    while (true) {
      auto n = att->Read(std::span<char>(buf.data(), buf.size()));
      if (!n || *n == 0 || !writeOutput(std::string_view(buf.data(), *n))) break;
    }
    done->Set("exited");
  });
  auto stopWatch = watchSize([att](int c, int r) { (void)att->Resize(c, r); });
  std::thread([att, done] {
    prefixFilter filter;
    std::string buf(inputPiece, '\0');
    while (true) {
      long n = readInput(std::span<char>(buf.data(), buf.size()));
      if (n <= 0) break;
      auto p = filter.Feed(std::string_view(buf.data(), static_cast<size_t>(n)));
      if (!p.send.empty()) {
        if (!att->Write(p.send) && !p.detach) {
          done->Set("exited");
          return;
        }
      }
      if (p.detach) break;
    }
    done->Set("detached");
  }).detach();

  const char* reason = done->Wait();
  stopWatch();
  (void)att->Close();
  output.join();
  writeOutput(terminalReset);
  (*restore)();
  writeOutput(reason == std::string_view("detached") ? "\r\n[detached (from session tandrel)]\r\n"sv
                                                     : "\r\n[exited]\r\n"sv);
  (void)(*client)->Close();
  return 0;
}

}  // namespace halvorn::panes

#include "panes/life/attach.h"

#include <cstdio>

#include "panes/life/console.h"
#include "panes/wire/prefixfilter.h"
#include "panes/wire/socketclient.h"
#include "paths/paths.h"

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

constexpr size_t inputPiece = 4096;

// Where the pane host has not taken the terminal: carries typed input to the window and its
// output to the terminal until the window's end ("exited") or C-b d or the end of input
// ("detached"). One thread does both: a keystroke and
// its echo wake the same thread, which the scheduler then keeps on the processor beside the
// pane host's threads instead of waking a second one elsewhere.
const char* relay(RemoteAttachment& att) {
  PrefixFilter filter;
  std::string out(outputChunkBytes, '\0');
  std::string in(inputPiece, '\0');
  for (;;) {
    ConsoleReady ready{false, true};
    if (!att.ReadReady()) {
      auto r = waitConsole(att.Socket());
      if (!r) return "exited";
      ready = *r;
    }
    if (ready.socket) {
      auto n = att.Read(std::span<char>(out.data(), out.size()));
      if (!n || *n == 0 || !writeOutput(std::string_view(out.data(), *n))) return "exited";
    }
    if (ready.input) {
      long n = readInput(std::span<char>(in.data(), in.size()));
      if (n <= 0) return "detached";
      auto p = filter.Feed(std::string_view(in.data(), static_cast<size_t>(n)));
      if (!p.send.empty() && !att.Write(p.send) && !p.detach) return "exited";
      if (p.detach) return "detached";
    }
  }
}

// The pane host writes the output to the terminal and reads its keys itself: what is left here
// is the size (watched beside this) and the end, which comes only once the host has let go.
const char* awaitEnd(RemoteAttachment& att) {
  std::string out(outputChunkBytes, '\0');
  for (;;) {
    auto n = att.Read(std::span<char>(out.data(), out.size()));
    if (!n || *n == 0 || !writeOutput(std::string_view(out.data(), *n))) break;
  }
  return att.Detached() ? "detached" : "exited";
}

}  // namespace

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
  // Raw before the request: a pane host that takes the terminal reads keys from the start.
  auto restore = setupConsole();
  std::optional<int> passing = restore ? terminalToPass() : std::nullopt;
  auto attached =
      DialAttach(paths::PanesSocket(), AttachRequest{index, cols, rows, passive, ""}, passing);
  if (!attached) {
    if (restore) (*restore)();
    if (attached.error().Is(ErrNoWindow)) {
      std::fprintf(stderr, "can't find window: %lld\n", static_cast<long long>(index));
    } else {
      std::fprintf(stderr, "%s\n", attached.error().Message().c_str());
    }
    (void)(*client)->Close();
    return 1;
  }
  RemoteAttachment& att = **attached;
  if (!restore) {
    (void)att.Close();
    std::fprintf(stderr, "terminal: %s\n", restore.error().Message().c_str());
    (void)(*client)->Close();
    return 1;
  }
  if (passing) releaseOnSignal(att.Socket());
  auto stopWatch = watchSize({cols, rows}, [&att](int c, int r) { (void)att.Resize(c, r); });
  const char* reason = passing && att.TakesTerminal() ? awaitEnd(att) : relay(att);
  stopWatch();
  (void)att.Close();
  writeOutput(terminalReset);
  (*restore)();
  writeOutput(reason == std::string_view("detached") ? "\r\n[detached (from session tandrel)]\r\n"sv
                                                     : "\r\n[exited]\r\n"sv);
  (void)(*client)->Close();
  return 0;
}

}  // namespace halvorn::panes

#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "base/win32.h"
#include "panes/life/console.h"

// The user's console switched to virtual-terminal input and output with UTF-8 code pages, so
// keys arrive as the bytes and escape sequences a terminal sends and the window's output is
// shown as it is. The size is polled: consoles send no size events to a reader of bytes.

namespace halvorn::panes {

namespace {

constexpr DWORD sizePollMs = 250;
// A wait for the socket ends at least this often: a socket shut down by this process signals
// no event.
constexpr DWORD kSocketSliceMs = 200;
constexpr DWORD kRecordBatch = 64;
constexpr UINT kUTF8 = 65001;

HANDLE input() { return GetStdHandle(STD_INPUT_HANDLE); }
HANDLE output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool socketReadable(const base::Conn& socket) {
  const base::Conn* one[] = {&socket};
  auto r = base::WaitReadable(one, base::Clock::now());
  return !r || !r->empty();
}

// The console's handle is signalled by every input record, also by those a read of bytes skips
// (key releases, focus, mouse, size): those are taken off, so that typed input counts only when
// a read returns bytes.
bool typedInputPending() {
  INPUT_RECORD records[kRecordBatch];
  for (;;) {
    DWORD n = 0;
    if (!PeekConsoleInputW(input(), records, kRecordBatch, &n) || n == 0) return false;
    for (DWORD i = 0; i < n; ++i) {
      const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
      if (records[i].EventType == KEY_EVENT && k.bKeyDown && k.uChar.UnicodeChar != 0) return true;
    }
    DWORD taken = 0;
    if (!ReadConsoleInputW(input(), records, n, &taken)) return false;
  }
}

}  // namespace

bool consoleIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(input(), &mode) && GetConsoleMode(output(), &mode);
}

std::optional<std::pair<int, int>> consoleSize() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output(), &info)) return std::nullopt;
  return std::pair<int, int>{info.srWindow.Right - info.srWindow.Left + 1,
                             info.srWindow.Bottom - info.srWindow.Top + 1};
}

base::Result<std::function<void()>> setupConsole() {
  DWORD inMode = 0;
  if (!GetConsoleMode(input(), &inMode))
    return std::unexpected(base::LastError("get console mode"));
  DWORD raw = (inMode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                            ENABLE_ECHO_INPUT)) |
              ENABLE_VIRTUAL_TERMINAL_INPUT;
  if (!SetConsoleMode(input(), raw)) return std::unexpected(base::LastError("set console mode"));
  DWORD outMode = 0;
  bool outRead = GetConsoleMode(output(), &outMode);
  if (outRead) {
    SetConsoleMode(output(), outMode | ENABLE_PROCESSED_OUTPUT |
                                 ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN);
  }
  UINT inCP = GetConsoleCP();
  UINT outCP = GetConsoleOutputCP();
  SetConsoleCP(kUTF8);
  SetConsoleOutputCP(kUTF8);
  return std::function<void()>([inMode, outRead, outMode, inCP, outCP] {
    SetConsoleMode(input(), inMode);
    if (outRead) SetConsoleMode(output(), outMode);
    if (inCP != 0) SetConsoleCP(inCP);
    if (outCP != 0) SetConsoleOutputCP(outCP);
  });
}

// A console handle does not cross the pane host's socket: the attach always relays.
std::optional<int> terminalToPass() { return std::nullopt; }

// With nothing passed, no pane host holds the console for a signal to take back.
void releaseOnSignal(const base::Conn&) {}

std::function<void()> watchSize(std::pair<int, int> reported,
                                std::function<void(int cols, int rows)> resize) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread watcher([stop, wake, last = reported, resize = std::move(resize)]() mutable {
    while (!stop->load()) {
      auto now = consoleSize();
      if (now && *now != last) {
        last = *now;
        resize(now->first, now->second);
      }
      if (wake != nullptr) {
        WaitForSingleObject(wake, sizePollMs);
      } else {
        Sleep(sizePollMs);
      }
    }
  });
  auto shared = std::make_shared<std::thread>(std::move(watcher));
  return [stop, shared, wake] {
    stop->store(true);
    if (wake != nullptr) SetEvent(wake);
    if (shared->joinable()) shared->join();
    if (wake != nullptr) CloseHandle(wake);
  };
}

base::Result<ConsoleReady> waitConsole(const base::Conn& socket) {
  SOCKET s = static_cast<SOCKET>(static_cast<unsigned int>(socket.Native()));
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return std::unexpected(base::LastError("wait"));
  struct EventRelease {
    SOCKET s;
    WSAEVENT e;
    ~EventRelease() {
      WSAEventSelect(s, nullptr, 0);
      WSACloseEvent(e);
    }
  } released{s, event};
  if (WSAEventSelect(s, event, FD_READ | FD_CLOSE) != 0) return ConsoleReady{false, true};
  HANDLE waits[2] = {input(), event};
  for (;;) {
    ConsoleReady ready{typedInputPending(), socketReadable(socket)};
    if (ready.input || ready.socket) return ready;
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, kSocketSliceMs);
    if (w == WAIT_FAILED) return std::unexpected(base::LastError("wait"));
    if (w == WAIT_OBJECT_0 + 1) WSAResetEvent(event);
  }
}

long readInput(std::span<char> buf) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  if (!ReadFile(input(), buf.data(), want, &n, nullptr)) return -1;
  return static_cast<long>(n);
}

bool writeOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(output(), bytes.data(), want, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace halvorn::panes

// The interactive attach: the caller's terminal joined to one pane-host window until the user
// detaches, the program exits or the pane host goes away, with tmux's C-b prefix keys.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "panes/life/console.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/platform.h"

namespace halvorn::shims {
namespace {

using namespace std::chrono_literals;

constexpr char kPrefix = 0x02;  // C-b
constexpr size_t kChunk = 4096;
constexpr size_t kQueueChunks = 16;
constexpr auto kSizeCheck = 500ms;
// How often the loop looks at the program's exit between other events.
constexpr auto kExitCheck = 100ms;
constexpr int kDefaultCols = 80;
constexpr int kDefaultRows = 24;

constexpr std::string_view kDetached = "\r\n[detached (from session tandrel)]\r\n";
constexpr std::string_view kExited = "\r\n[exited]\r\n";
constexpr std::string_view kLostServer = "\r\n[lost server]\r\n";
constexpr std::string_view kNested = "sessions should be nested with care, unset $TMUX to force";

// What the input reader, the copiers and the loop share. The reader is never joined (a read of
// standard input cannot be cancelled), so it owns its share.
struct Events {
  std::mutex mu;  // guards chunks, inputClosed and abandoned
  std::condition_variable changed;
  std::deque<std::string> chunks;
  bool inputClosed = false;
  bool abandoned = false;  // the attach is over; the reader queues nothing more
};

void queueInput(std::shared_ptr<Events> ev, Input* in) {
  std::string buf(kChunk, '\0');
  for (;;) {
    auto n = in->Read(buf);
    std::unique_lock lock(ev->mu);
    if (!n || *n == 0 || ev->abandoned) {
      ev->inputClosed = true;
      ev->changed.notify_all();
      return;
    }
    ev->changed.wait(lock, [&] { return ev->chunks.size() < kQueueChunks || ev->abandoned; });
    ev->chunks.emplace_back(buf.data(), *n);
    ev->changed.notify_all();
  }
}

std::pair<int64_t, int64_t> terminalSize() {
  auto s = panes::consoleSize();
  if (!s || s->first <= 0 || s->second <= 0) return {kDefaultCols, kDefaultRows};
  return {s->first, s->second};
}

// Copies one attachment's output to standard output; `done` once the stream has ended.
class Copier {
 public:
  Copier(panes::Attachment& att, Output& out, std::shared_ptr<Events> ev) : ev_(std::move(ev)) {
    thread_ = std::thread([this, &att, &out] {
      std::string buf(65536, '\0');
      for (;;) {
        auto n = att.Read(buf);
        if (!n || *n == 0) break;
        (void)out.Write(std::string_view(buf.data(), *n));
      }
      std::lock_guard lock(ev_->mu);
      done_ = true;
      ev_->changed.notify_all();
    });
  }
  ~Copier() { thread_.join(); }
  bool done() const { return done_; }  // read under ev->mu

 private:
  std::shared_ptr<Events> ev_;
  bool done_ = false;
  std::thread thread_;
};

struct LoopResult {
  std::optional<int64_t> next;
  int status = 0;
  std::string text;      // printed once the attachment's output has stopped
  std::string leftover;  // typed after a switch key, for the next window
};

// The window a prefix key (a digit, "n" or "p") switches to from `current`; none when the
// switch does not happen.
std::optional<int64_t> switchTarget(CommandContext& r, int64_t current, char key) {
  r.view.invalidate();
  auto vis = r.view.visible();
  if (!vis || vis->empty()) return std::nullopt;
  const panes::Window* to = nullptr;
  if (key == 'n' || key == 'p') {
    auto n = static_cast<int64_t>(vis->size());
    int64_t p = 0;
    while (p < n && (*vis)[static_cast<size_t>(p)]->Index != current) ++p;
    if (p == n) p = 0;
    to = (*vis)[static_cast<size_t>(key == 'n' ? (p + 1) % n : (p - 1 + n) % n)];
  } else {
    for (const panes::Window* w : *vis) {
      if (w->Index == key - '0') to = w;
    }
    if (!to) return std::nullopt;
  }
  int64_t index = to->Index;
  (void)r.view.client()->SelectWindow(index);
  return index;
}

// One attachment: input to the window, prefix keys, size changes, until a reason to leave.
LoopResult attachLoop(CommandContext& r, int64_t index, panes::Attachment& att, const Copier& out,
                      Events& ev, std::string pending, bool readOnly,
                      std::pair<int64_t, int64_t> sent) {
  bool prefix = false;
  auto nextTick = std::chrono::steady_clock::now() + kSizeCheck;
  auto forward = [&](const std::string& bytes) {
    if (!readOnly && !bytes.empty()) (void)att.Write(bytes);
  };
  for (;;) {
    std::string chunk;
    bool haveChunk = false;
    if (!pending.empty()) {
      chunk = std::move(pending);
      pending.clear();
      haveChunk = true;
    } else {
      std::unique_lock lock(ev.mu);
      auto wake = std::min(nextTick, std::chrono::steady_clock::now() + kExitCheck);
      ev.changed.wait_until(lock, wake,
                            [&] { return !ev.chunks.empty() || ev.inputClosed || out.done(); });
      if (!ev.chunks.empty()) {
        chunk = std::move(ev.chunks.front());
        ev.chunks.pop_front();
        ev.changed.notify_all();
        haveChunk = true;
      } else if (ev.inputClosed) {
        return {};
      } else if (out.done()) {
        if (att.Exited().Closed()) return {std::nullopt, 0, std::string(kExited), ""};
        return {std::nullopt, 1, std::string(kLostServer), ""};
      }
    }
    if (!haveChunk) {
      if (att.Exited().Closed()) return {std::nullopt, 0, std::string(kExited), ""};
      if (std::chrono::steady_clock::now() >= nextTick) {
        nextTick += kSizeCheck;
        if (auto now = terminalSize(); now != sent) {
          sent = now;
          (void)att.Resize(now.first, now.second);
        }
      }
      continue;
    }
    std::string collected;
    for (size_t i = 0; i < chunk.size(); ++i) {
      char b = chunk[i];
      if (!prefix) {
        if (b == kPrefix) {
          prefix = true;
        } else {
          collected += b;
        }
        continue;
      }
      prefix = false;
      if (b == kPrefix) {
        collected += kPrefix;
      } else if ((b >= '0' && b <= '9') || b == 'n' || b == 'p') {
        if (auto to = switchTarget(r, index, b)) {
          forward(collected);
          return {to, 0, "", chunk.substr(i + 1)};
        }
      } else if (b == 'd') {
        forward(collected);
        return {std::nullopt, 0, std::string(kDetached), ""};
      } else {
        collected += kPrefix;
        collected += b;
      }
    }
    forward(collected);
  }
}

}  // namespace

std::optional<int64_t> ownWindow(CommandContext& r) {
  auto list = r.view.all();
  if (!list) return std::nullopt;
  std::string pane = r.env("TMUX_PANE");
  auto index = base::ParseInt(r.env("TANDREL_WINDOW"));
  for (const panes::Window& w : *list) {
    if ((!pane.empty() && w.PaneID == pane) || (index && w.Index == *index)) return w.Index;
  }
  return std::nullopt;
}

base::Error nestedError() { return tmuxError(std::string(kNested)); }

int attach(CommandContext& r, int64_t index, bool readOnly) {
  if (!r.view.client()) {
    r.printErr(r.view.noServer());
    return 1;
  }
  if (ownWindow(r) == index) {
    r.printErr(nestedError());
    return 1;
  }
  auto restore = panes::setupConsole();
  if (!restore && !stdinPresent()) {
    r.printErr(tmuxError("open terminal failed: not a terminal"));
    return 1;
  }
  struct RestoreOnExit {
    std::function<void()> fn;
    ~RestoreOnExit() {
      if (fn) fn();
    }
  } guard{restore ? *restore : std::function<void()>()};

  auto ev = std::make_shared<Events>();
  // Detached: a blocking read of the terminal cannot be woken, and the shim's process ends
  // right after the attach; the reader holds the shared events and the process's input.
  std::thread(queueInput, ev, r.in).detach();
  std::string pending;
  int status = 0;
  for (std::optional<int64_t> at = index; at;) {
    auto size = terminalSize();
    auto att = r.view.client()->Attach(*at, size.first, size.second, false);
    if (!att) {
      r.printErr(tmuxError("can't find window: " + std::to_string(*at)));
      status = 1;
      break;
    }
    LoopResult res;
    {
      Copier out(**att, *r.out, ev);
      res = attachLoop(r, *at, **att, out, *ev, std::move(pending), readOnly, size);
      (void)(*att)->Close();
    }
    if (!res.text.empty()) (void)r.out->Write(res.text);
    pending = std::move(res.leftover);
    status = res.status;
    at = res.next;
  }
  std::lock_guard lock(ev->mu);
  ev->abandoned = true;
  ev->changed.notify_all();
  return status;
}

}  // namespace halvorn::shims

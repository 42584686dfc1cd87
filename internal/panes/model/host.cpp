#include "panes/model/host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "base/env.h"
#include "logx/logx.h"
#include "panes/model/names.h"
#include "panes/model/proctable.h"
#include "panes/model/window.h"
#include "panes/target.h"
#include "paths/paths.h"
#include "pty/pty.h"

namespace halvorn::panes {
namespace {

using namespace std::chrono_literals;

// How long the exit task lets the output drain after the program has ended, and how long it
// waits for the output task once the terminal is closed.
constexpr auto drainWait = 150ms;
constexpr auto closeWait = 5s;
constexpr size_t kReadSize = 65536;
// Quiet output for this long lets the pump pack the scrollback.
constexpr auto kCompactAfter = 100ms;
// A read at least this large is part of a stream of output: the emulator task takes it, and the
// reader is back at the terminal at once, so a flood drains at the terminal's own rate. A smaller
// read with nothing ahead of it (a keystroke's echo) is emulated by the reader, with no hand-off.
constexpr size_t kStreamRead = 1024;
// Output read but not yet emulated; past it the reader waits, and the program is held back by its
// terminal as when the reader emulated everything itself.
constexpr size_t kBacklogLimit = 1u << 20;
// Within a stream (output arriving again this soon after the last batch was emulated), the
// emulator task lets the reader gather this much, or waits this long, before taking it: one
// wake-up per batch instead of one per terminal read, which is at most a few KiB.
constexpr size_t kBatch = 16384;
constexpr auto kGather = 200us;
constexpr auto kStreamGap = 1ms;
// A backlog buffer up to this size is kept for the next batch; a larger one grew while the
// emulator fell behind a flood and is given back once it has caught up, so a window does not
// hold a megabyte of empty buffer for the rest of its life.
constexpr size_t kKeptBacklog = 65536;

std::vector<std::string> ownEnv() { return base::Environ(); }

// Emulates output and hands it to the attached clients, under the window lock; the replies the
// emulator has for the program go to its input after the lock is released.
void emulate(HostWindow* w, std::string_view data) {
  std::string replies;
  {
    std::lock_guard lock(w->mu);
    term::Feed feed = w->t.Process(data);
    if (!feed.Output.empty()) {
      for (const auto& c : w->clients)
        if (!c->q->push(feed.Output)) c->q->reset(w->t.Repaint());
    }
    replies = std::move(feed.Replies);
  }
  if (!replies.empty()) (void)w->in->push(replies);
}

// The output read from the terminal and not yet emulated, between the reader and the emulator task.
class Backlog {
 public:
  // Whether the reader may emulate `n` bytes itself: nothing is pending or being emulated.
  bool idle(size_t n) {
    std::lock_guard lock(mu_);
    return n < kStreamRead && pending_.empty() && !busy_;
  }
  // Waits for room, then queues.
  void push(std::string_view data) {
    bool wake;
    {
      std::unique_lock lock(mu_);
      room_.wait(
          lock, [&] { return pending_.empty() || pending_.size() + data.size() <= kBacklogLimit; });
      size_t before = pending_.size();
      pending_.append(data);
      wake = before == 0 || (before < kBatch && pending_.size() >= kBatch);
    }
    if (wake) work_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    work_.notify_one();
  }
  // The emulator task: runs until closed and drained.
  void run(HostWindow* w) {
    std::string batch;
    auto lastBatch = std::chrono::steady_clock::now() - kStreamGap;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        busy_ = false;
        if (pending_.empty()) {
          if (pending_.capacity() > kKeptBacklog) std::string().swap(pending_);
          if (batch.capacity() > kKeptBacklog) std::string().swap(batch);
        }
        work_.wait(lock, [&] { return closed_ || !pending_.empty(); });
        if (std::chrono::steady_clock::now() - lastBatch < kStreamGap)
          work_.wait_for(lock, kGather, [&] { return closed_ || pending_.size() >= kBatch; });
        if (pending_.empty()) return;
        batch.clear();
        batch.swap(pending_);
        busy_ = true;
      }
      room_.notify_one();
      // In read-sized pieces, so that no one waits long for the window lock.
      for (size_t at = 0; at < batch.size(); at += kReadSize)
        emulate(w, std::string_view(batch).substr(at, kReadSize));
      lastBatch = std::chrono::steady_clock::now();
    }
  }

 private:
  std::mutex mu_;  // guards pending_, busy_ and closed_
  std::condition_variable work_, room_;
  std::string pending_;
  bool busy_ = false;
  bool closed_ = false;
};

void pump(HostWindow* w) {
  std::vector<char> buf(kReadSize);
  // The scrollback is packed once the program has been quiet for a moment, outside any
  // stream of output: a flood whose history is trimmed soon after never pays for it, and a
  // keystroke's echo never waits behind it.
  auto compact = [w] {
    std::lock_guard lock(w->mu);
    w->t.CompactHistory();
  };
  Backlog pending;
  std::thread emulator([&] { pending.run(w); });
  for (;;) {
    auto n = w->proc->Read(buf, kCompactAfter, compact, w->watch.get());
    if (!n || *n == 0) break;
    std::string_view data(buf.data(), *n);
    if (pending.idle(*n)) {
      emulate(w, data);
    } else {
      pending.push(data);
    }
  }
  pending.close();
  emulator.join();
  w->pumpDone.Close();
}

}  // namespace

int64_t clampSize(int64_t v) { return std::clamp<int64_t>(v, 1, kMaxWindowSize); }

Host::Host(ProgramStarter start) : start_(std::move(start)) {
  if (!start_) {
    start_ = [](const std::vector<std::string>& argv, const std::string& cmdline,
                const std::vector<std::string>& env, const std::string& dir, int64_t cols,
                int64_t rows) { return pty::Start(argv, cmdline, env, dir, cols, rows); };
  }
}

Host::~Host() {
  (void)Close();
  std::vector<std::shared_ptr<HostWindow>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(running_);
  }
  for (auto& w : all) {
    w->exited.Wait();
    w->waiter.join();
    w->pump.join();
  }
}

base::Result<std::shared_ptr<HostWindow>> Host::lookup(int64_t index) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(index);
  if (it == windows_.end()) return base::Fail(NoWindow(index));
  return it->second;
}

base::Result<int64_t> Host::resolve(const WindowTarget& target) {
  std::lock_guard lock(mu_);
  std::vector<std::string> paneIDs;
  paneIDs.reserve(windows_.size());
  for (const auto& [i, w] : windows_) paneIDs.push_back("%" + std::to_string(w->pane));
  std::vector<WindowKey> keys;
  keys.reserve(windows_.size());
  size_t k = 0;
  for (const auto& [i, w] : windows_) keys.push_back({i, paneIDs[k++], w->hidden, i == active_});
  return ResolveTarget(keys, target);
}

void Host::joinFinishedLocked() {
  auto done = std::partition(running_.begin(), running_.end(),
                             [](const auto& w) { return !w->finished.load(); });
  for (auto it = done; it != running_.end(); ++it) {
    (*it)->waiter.join();
    (*it)->pump.join();
  }
  running_.erase(done, running_.end());
}

base::Result<Window> Host::NewWindow(const NewWindowRequest& req) {
  // The index and the numbers are taken under the lock and the program starts outside it (a
  // PATH lookup, a terminal, the job keeper's fork and its start record), so that requests
  // about the other windows are not held behind a start.
  int64_t index = 0, id = 0, pane = 0;
  int histMax = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Failf("pane host is shutting down");
    joinFinishedLocked();
    while (windows_.count(index) || starting_.count(index)) ++index;
    starting_.insert(index);
    id = nextWin_++;
    pane = nextPane_++;
    histMax = histMax_;
  }
  auto env = windowEnv(req.Env.empty() ? ownEnv() : req.Env, req.SetEnv, index, pane,
                       paths::ControlSocket(), paths::Executable());
  int64_t cols = req.Cols <= 0 ? 200 : clampSize(req.Cols);
  int64_t rows = req.Rows <= 0 ? 50 : clampSize(req.Rows);
  auto proc = start_(req.Argv, req.Cmdline, env, req.Cwd, cols, rows);
  std::unique_lock lock(mu_);
  starting_.erase(index);
  if (!proc || closed_) {
    // Numbers no later start has taken are given back, so a failed start leaves none unused.
    if (nextWin_ == id + 1) nextWin_ = id;
    if (nextPane_ == pane + 1) nextPane_ = pane;
    lock.unlock();
    if (!proc) return base::Fail(proc.error());
    (void)(*proc)->Kill();
    return base::Failf("pane host is shutting down");
  }

  auto w =
      std::make_shared<HostWindow>(this, static_cast<int>(cols), static_cast<int>(rows), histMax);
  w->index = index;
  w->id = id;
  w->pane = pane;
  w->name = req.Name;
  w->launchCwd = req.Cwd;
  w->hidden = req.Hidden;
  w->keepOnExit = req.KeepOnExit;
  w->argv0 = !req.Argv.empty() ? req.Argv[0] : firstWord(req.Cmdline);
  if (w->name.empty()) w->name = exeBase(w->argv0);
  w->options = req.Options;
  w->cols = cols;
  w->rows = rows;
  w->proc = std::move(*proc);
  HostWindow* raw = w.get();
  w->in = std::make_unique<InputQueue>(
      [raw](std::string_view data) -> base::Status {
        auto n = raw->proc->Write(data);
        if (!n) return base::Fail(n.error());
        return {};
      },
      [raw](const base::Error& err) {
        logx::Printf("panes: window {} input: {}", raw->index, err);
      },
      [raw](std::string_view data) { return raw->proc->TryWrite(data); });
  windows_[index] = w;
  if (active_ < 0 || !windows_.count(active_)) active_ = index;
  running_.push_back(w);
  w->pump = std::thread(pump, raw);
  w->waiter = std::thread([this, w] { exitWindow(w); });
  const std::vector<Proc> noProcs;
  Window desc = describeLocked(*w, &noProcs);
  logx::Printf("panes: window {} (@{} %{}) started pid {}: {}", index, w->id, w->pane,
               w->proc->Pid(), w->name);
  return desc;
}

void Host::exitWindow(const std::shared_ptr<HostWindow>& w) {
  int64_t code = w->proc->Wait();
  w->pumpDone.WaitFor(drainWait);
  (void)w->proc->Close();
  w->pumpDone.WaitFor(closeWait);
  w->in->close();
  std::vector<std::shared_ptr<HostClient>> gone;
  {
    std::lock_guard hostLock(mu_);
    {
      std::lock_guard lock(w->mu);
      w->alive = false;
      w->exitCode = code;
      gone.swap(w->clients);
      for (auto& c : gone) c->closed = true;
      if (!w->keepOnExit || w->killed) {
        auto it = windows_.find(w->index);
        if (it != windows_.end() && it->second == w) {
          windows_.erase(it);
          fixActiveLocked();
        }
      }
    }
    w->exited.Close();
  }
  for (auto& c : gone) c->q->close();
  logx::Printf("panes: window {} (@{}) exited with {}", w->index, w->id, code);
  w->finished = true;
}

void Host::fixActiveLocked() {
  if (windows_.count(active_)) return;
  active_ = windows_.empty() ? -1 : windows_.begin()->first;
}

Window Host::describeLocked(HostWindow& w, const std::vector<Proc>* procs) {
  Window d;
  d.Index = w.index;
  d.ID = "@" + std::to_string(w.id);
  d.PaneID = "%" + std::to_string(w.pane);
  d.Name = w.name;
  d.TTY = w.tty();
  d.PID = w.proc->Pid();
  d.StartedAt = w.proc->StartedAt();
  d.Active = active_ == w.index;
  d.Hidden = w.hidden;
  if (procs) {
    d.Command = exeBase(w.argv0);
    for (const auto& p : *procs) {
      if (p.Window == w.index && p.TTY == d.TTY && p.Foreground) {
        d.Command = p.Exe;
        break;
      }
    }
  }
  std::lock_guard lock(w.mu);
  d.Cwd = w.t.Cwd().empty() ? w.launchCwd : w.t.Cwd();
  d.Alive = w.alive;
  if (!w.alive) d.ExitCode = w.exitCode;
  d.Title = w.t.Title();
  d.Width = w.cols;
  d.Height = w.rows;
  d.Options = w.options;
  d.Clients = static_cast<int64_t>(w.clients.size());
  return d;
}

base::Status Host::KillWindow(int64_t index) {
  std::shared_ptr<HostWindow> w;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(index);
    if (it == windows_.end()) return base::Fail(NoWindow(index));
    w = it->second;
    windows_.erase(it);
    fixActiveLocked();
  }
  {
    std::lock_guard lock(w->mu);
    w->killed = true;
  }
  (void)w->proc->Kill();
  (void)w->proc->Close();
  logx::Printf("panes: window {} (@{}) killed", w->index, w->id);
  return {};
}

base::Status Host::SelectWindow(int64_t index) {
  std::lock_guard lock(mu_);
  if (!windows_.count(index)) return base::Fail(NoWindow(index));
  active_ = index;
  return {};
}

std::vector<std::shared_ptr<HostWindow>> Host::windowsCopy() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<HostWindow>> out;
  for (auto& [i, w] : windows_) out.push_back(w);
  return out;
}

std::vector<Proc> Host::procTableFor(const std::vector<std::shared_ptr<HostWindow>>* only,
                                     bool withArgs) {
  std::vector<std::shared_ptr<HostWindow>> ws = only ? *only : windowsCopy();
  std::erase_if(ws, [](const auto& w) {
    std::lock_guard lock(w->mu);
    return !w->alive;
  });
  std::sort(ws.begin(), ws.end(), [](const auto& a, const auto& b) { return a->index < b->index; });
  std::vector<Proc> rows;
  if (ws.empty()) return rows;
  auto snap = ProcSnapshot::take();
  for (const auto& w : ws) {
    // A program gone from the snapshot may still have processes left in its job.
    auto pids = snap.jobPids(w->proc->Pid());
    if (!pids) pids = w->proc->Pids();
    auto procs = snap.collect(*pids, w->proc->Pid(), w->proc->StartedAt(), withArgs);
    auto table = buildTable(w->index, w->tty(), w->proc->Pid(), procs);
    rows.insert(rows.end(), table.begin(), table.end());
  }
  return rows;
}

base::Result<std::vector<Proc>> Host::ProcTable() { return procTableFor(nullptr, true); }

base::Result<std::vector<Window>> Host::list(bool includeHidden, bool command) {
  std::vector<Proc> procs;
  if (command) procs = procTableFor(nullptr, false);
  std::lock_guard lock(mu_);
  std::vector<Window> out;
  for (auto& [index, w] : windows_)
    if (includeHidden || !w->hidden) out.push_back(describeLocked(*w, command ? &procs : nullptr));
  return out;
}

base::Result<std::vector<Window>> Host::List(bool includeHidden) {
  return list(includeHidden, true);
}

base::Result<std::vector<Window>> Host::ListBrief(bool includeHidden) {
  return list(includeHidden, false);
}

base::Result<Window> Host::get(int64_t index, bool command) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  std::vector<Proc> procs;
  if (command) {
    std::vector<std::shared_ptr<HostWindow>> one{*w};
    procs = procTableFor(&one, false);
  }
  std::lock_guard lock(mu_);
  auto it = windows_.find(index);
  if (it == windows_.end() || it->second != *w) return base::Fail(NoWindow(index));
  return describeLocked(**w, command ? &procs : nullptr);
}

base::Result<Window> Host::Get(int64_t index) { return get(index, true); }

base::Result<Window> Host::GetBrief(int64_t index) { return get(index, false); }

base::Status Host::SetOption(int64_t index, const std::string& key, const std::string& value) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  if (key == "window-size") {
    {
      std::lock_guard lock((*w)->mu);
      (*w)->manual = value == "manual";
    }
    (*w)->recomputeSize();
    return {};
  }
  std::lock_guard lock((*w)->mu);
  (*w)->options[key] = value;
  return {};
}

base::Status Host::UnsetOption(int64_t index, const std::string& key) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  if (key == "window-size") {
    {
      std::lock_guard lock((*w)->mu);
      (*w)->manual = false;
    }
    (*w)->recomputeSize();
    return {};
  }
  std::lock_guard lock((*w)->mu);
  (*w)->options.erase(key);
  return {};
}

base::Result<OptionResult> Host::ShowOption(int64_t index, const std::string& key) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  std::lock_guard lock((*w)->mu);
  if (key == "window-size") {
    if ((*w)->manual) return OptionResult{"manual", true};
    return OptionResult{};
  }
  auto it = (*w)->options.find(key);
  if (it == (*w)->options.end()) return OptionResult{};
  return OptionResult{it->second, true};
}

base::Result<std::string> Host::Capture(int64_t index, const CaptureOptions& opts) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  std::lock_guard lock((*w)->mu);
  return (*w)->t.Capture(opts);
}

base::Result<std::string> Host::CaptureAt(const WindowTarget& target, const CaptureOptions& opts) {
  auto index = resolve(target);
  if (!index) return base::Fail(index.error());
  return Capture(*index, opts);
}

base::Result<Window> Host::GetAt(const WindowTarget& target, bool brief) {
  auto index = resolve(target);
  if (!index) return base::Fail(index.error());
  return get(*index, !brief);
}

base::Result<panes::Screen> Host::Screen(int64_t index) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  std::lock_guard lock((*w)->mu);
  return (*w)->t.ScreenState();
}

int64_t Host::WindowCount() {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(windows_.size());
}

base::Status Host::Close() {
  std::vector<int64_t> indices;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [i, w] : windows_) indices.push_back(i);
  }
  for (int64_t i : indices) (void)KillWindow(i);
  return {};
}

}  // namespace halvorn::panes

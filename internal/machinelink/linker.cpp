#include "logx/logx.h"
#include "machinelink/machinelink.h"
#include "machinelink/wire.h"
#include "paths/paths.h"
#include "settings/settings.h"
#include "sshdial/sshdial.h"
#include "sshserver/verbs/verbs.h"

namespace halvorn::machinelink {
namespace {

constexpr int kSlots = 3;
constexpr auto kDefaultDialTimeout = std::chrono::seconds(20);

}  // namespace

Linker::Linker(Config cfg, Timing timing) : cfg_(std::move(cfg)), timing_(timing) {
  if (!cfg_.MachineName) cfg_.MachineName = [] { return std::string(); };
  if (!cfg_.HostID) cfg_.HostID = [] { return std::string(); };
  if (cfg_.ControlSocket.empty()) cfg_.ControlSocket = paths::ControlSocket();
  if (!cfg_.SSH) cfg_.SSH = DefaultSSH;
  if (cfg_.DialTimeout.count() == 0) cfg_.DialTimeout = kDefaultDialTimeout;
}

Linker::~Linker() {
  Detach(false);
  // A slot may still be making a client; the pool is closed once none can.
  tasks_.Wait();
  closePool();
  watchers_.Wait();
}

void Linker::Resume() {
  base::Json saved;
  if (!settings::Get(settings::kAttachTarget, &saved)) return;
  auto t = UnmarshalJSON(saved);
  if (!t || t->ID.empty()) return;
  (void)Attach(*t);
}

base::Status Linker::Attach(const Target& t) {
  // The id becomes the pin token and a setting: only a device id may get there.
  if (!sshserver::ParseUUID(t.ID)) {
    logx::Printf("attach: not a device id: {}", logSafe(t.ID));
    return base::Failf("machinelink: not a device id: {}", logSafe(t.ID));
  }
  Detach(false);
  if (auto saved = settings::Set(settings::kAttachTarget, MarshalJSON(t)); !saved) {
    logx::Printf("attach: couldn't save the target: {}", saved.error());
  }
  base::Context ctx = base::Context::Background().WithCancel();
  uint64_t g = 0;
  {
    std::lock_guard lock(mu_);
    g = ++generation_;
    target_ = t;
    lastError_.clear();
    cancel_ = ctx;
  }
  logx::Printf("attach: to {}", logSafe(t.Name));
  for (int i = 0; i < kSlots; ++i) {
    tasks_.Go([this, ctx, g, t] { slotLoop(ctx, g, t); });
  }
  return {};
}

void Linker::Detach(bool forget) {
  std::optional<Target> t;
  std::set<std::shared_ptr<base::Watched>> taken;
  {
    std::lock_guard lock(mu_);
    t = target_;
    ++generation_;
    target_.reset();
    parked_ = 0;
    taken.swap(live_);
    if (cancel_) cancel_->Cancel();
    cancel_.reset();
  }
  for (auto& w : taken) (void)w->Close();
  if (!forget) return;
  (void)settings::Remove(settings::kAttachTarget);
  if (!t) return;
  tasks_.Go([this, t = *t] {
    auto ch = dial(t, sshserver::MachineDetachVerb(cfg_.HostID()));
    if (ch) {
      // The server's answer, or its close of the channel.
      char buf[512];
      (void)(*ch)->Read(buf);
      (void)(*ch)->Close();
    }
    closePool();
  });
}

machinelink::Status Linker::Status() const {
  std::lock_guard lock(mu_);
  machinelink::Status s;
  s.Target = target_;
  s.Linked = parked_ > 0;
  s.AwaitingApproval = awaiting_ && parked_ > 0;
  s.Error = lastError_;
  return s;
}

void Linker::pause(const base::Context& ctx, std::chrono::milliseconds d) const {
  if (timing_.sleep) {
    timing_.sleep(ctx, d);
  } else {
    ctx.SleepFor(d);
  }
}

bool Linker::alive(uint64_t g) const {
  std::lock_guard lock(mu_);
  return generation_ == g;
}

bool Linker::track(uint64_t g, const std::shared_ptr<base::Watched>& w) {
  std::lock_guard lock(mu_);
  if (generation_ != g) return false;
  live_.insert(w);
  return true;
}

void Linker::untrack(const std::shared_ptr<base::Watched>& w) {
  std::lock_guard lock(mu_);
  live_.erase(w);
}

// Problems of one slot do not show while another is linked, nor after the generation ended.
void Linker::note(uint64_t g, const std::string& text) {
  std::lock_guard lock(mu_);
  if (generation_ == g && parked_ == 0) lastError_ = text;
}

void Linker::setParked(uint64_t g, int delta) {
  std::lock_guard lock(mu_);
  if (generation_ != g) return;  // Detach already counted this generation's channels out
  parked_ = std::max(0, parked_ + delta);
  if (parked_ > 0) lastError_.clear();
}

void Linker::slotLoop(base::Context ctx, uint64_t g, Target t) {
  auto backoff = timing_.unit;
  int unreachable = 0;
  auto backOff = [&] {
    pause(ctx, backoff);
    backoff = std::min(timing_.maxBackoff, backoff * 2);
  };
  while (alive(g)) {
    auto ch = dial(t, sshserver::MachineLinkVerb(cfg_.HostID(), cfg_.MachineName()));
    if (!ch) {
      if (ch.error().Is(sshdial::ErrExecRefused)) {
        note(g, t.Label() + " didn't accept this machine (is it up to date?)");
      } else {
        note(g, "Can't reach " + t.Label());
        if (++unreachable == 2) {
          closePool();
          if (cfg_.ClosePeer && !t.ID.empty()) cfg_.ClosePeer(t.ID);
          unreachable = 0;
        }
      }
      backOff();
      continue;
    }
    auto w = base::Watch(std::move(*ch));
    if (!track(g, w)) {
      (void)w->Close();
      return;
    }
    Reply reply = readAccepted(*w);
    if (reply.kind == ReplyKind::kAccepted) {
      {
        std::lock_guard lock(mu_);
        awaiting_ = reply.pending;
      }
      backoff = timing_.unit;
      setParked(g, +1);
      auto line = readLine(*w);
      setParked(g, -1);
      if (line) {
        {
          std::lock_guard lock(mu_);
          awaiting_ = false;
        }
        tasks_.Go([this, w, verb = *line] {
          serve(w, verb);
          untrack(w);
          (void)w->Close();
        });
      } else {
        untrack(w);
        (void)w->Close();
        pause(ctx, timing_.unit);
      }
      unreachable = 0;
      continue;
    }
    untrack(w);
    (void)w->Close();
    if (reply.kind == ReplyKind::kRefused) {
      note(g,
           reply.message ? t.Label() + ": " + *reply.message : t.Label() + " refused this machine");
      logx::Printf("attach: {} refused: {}", logSafe(t.Label()),
                   logSafe(reply.message ? *reply.message : "?"));
      pause(ctx, timing_.refusedPause);
      continue;
    }
    note(g, t.Label() + " didn't accept this machine (is it up to date?)");
    backOff();
  }
}

}  // namespace halvorn::machinelink

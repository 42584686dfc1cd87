#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/socket.h"
#include "logx/logx.h"
#include "panes/life/hostlife.h"

namespace halvorn::panes {

namespace {

const char* signalWord(unsigned sig) { return sig == SIGINT ? "interrupt" : "terminated"; }

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// glibc gives each thread an arena of its own, up to eight a core, and an arena keeps what its
// thread freed. A window has a reader and an emulator task, so 20 windows of history held about
// twice the memory in arenas that they held in use; two arenas leave one for a thread that
// finds the other busy.
constexpr int kHeapArenas = 2;

void limitHeapArenas() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, kHeapArenas);
#endif
}

void StopSignalWatch::prepare() {
  sigset_t set = stopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGHUP, SIG_IGN);
  base::IgnoreSigpipe();
}

// SIGINT and SIGTERM are blocked in every thread and read from a signal descriptor; the event
// descriptor beside it ends the wait.
struct StopSignalWait::State {
  base::Fd signals;
  base::Fd wake;
};

StopSignalWait::StopSignalWait() : state_(std::make_unique<State>()) {
  sigset_t set = stopSet();
  state_->signals.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  if (state_->signals.Valid()) state_->wake.Reset(::eventfd(0, EFD_CLOEXEC));
  if (!state_->wake.Valid()) {
    logx::Printf("panes: stop signals unavailable: {}", std::strerror(errno));
  }
}

StopSignalWait::~StopSignalWait() = default;

const char* StopSignalWait::Wait() {
  // Without both descriptors nothing could end the wait.
  if (!state_->wake.Valid()) return nullptr;
  pollfd p[2] = {{state_->signals.Get(), POLLIN, 0}, {state_->wake.Get(), POLLIN, 0}};
  while (true) {
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (p[1].revents != 0) return nullptr;
    signalfd_siginfo info{};
    if (::read(state_->signals.Get(), &info, sizeof info) == sizeof info) {
      return signalWord(info.ssi_signo);
    }
  }
}

void StopSignalWait::Wake() {
  const uint64_t one = 1;
  (void)!::write(state_->wake.Get(), &one, sizeof one);
}

}  // namespace halvorn::panes

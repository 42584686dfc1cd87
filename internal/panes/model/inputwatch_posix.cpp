#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/socket.h"
#include "panes/model/inputwatch.h"

namespace halvorn::panes {
namespace {

class PosixInputWatch final : public InputWatch {
 public:
  explicit PosixInputWatch(base::Fd wake) : wake_(std::move(wake)) {}

  void add(InputSource* src) override {
    {
      std::lock_guard lock(mu_);
      sources_.push_back(src);
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_.Get(), &one, sizeof one);
    (void)ignored;
  }

  void remove(InputSource* src) override {
    std::lock_guard lock(mu_);
    std::erase(sources_, src);
  }

  void Handles(std::vector<int>& out) override {
    std::lock_guard lock(mu_);
    out.push_back(wake_.Get());
    for (auto* s : sources_) out.push_back(s->Handle());
  }

  // Held under the lock, so that remove() waits for a Take in progress.
  void Ready(std::span<const int> ready) override {
    std::lock_guard lock(mu_);
    for (int fd : ready) {
      if (fd == wake_.Get()) {
        uint64_t count;
        ssize_t ignored = ::read(wake_.Get(), &count, sizeof count);
        (void)ignored;
        continue;
      }
      // A descriptor of a source removed since the wait began is no longer found.
      auto it = std::find_if(sources_.begin(), sources_.end(),
                             [fd](InputSource* s) { return s->Handle() == fd; });
      if (it != sources_.end() && !(*it)->Take()) sources_.erase(it);
    }
  }

 private:
  std::mutex mu_;  // guards sources_; Ready holds it over each Take, which remove() waits for
  std::vector<InputSource*> sources_;
  base::Fd wake_;
};

}  // namespace

std::unique_ptr<InputWatch> newInputWatch() {
  // Without a way to wake the reader, connections keep readers of their own.
  base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) return nullptr;
  return std::make_unique<PosixInputWatch>(std::move(wake));
}

}  // namespace halvorn::panes

// Tests only: a time source that stands still until the test moves it, so a test decides when
// each of the channel's alarms falls due.
#pragma once

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>

#include "p2p/devicechannel/timesource.h"

namespace halvorn::p2p::devicechannel {

class ManualTime final : public TimeSource {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  std::unique_ptr<Alarm> At(TimePoint at, std::function<void()> fire) override {
    std::unique_lock lock(mu_);
    if (at <= now_) {
      lock.unlock();
      fire();
      return std::make_unique<Handle>(*this, nullptr);
    }
    auto entry = std::make_shared<Entry>(Entry{at, std::move(fire)});
    pending_.push_back(entry);
    return std::make_unique<Handle>(*this, entry);
  }

  // Moves time on by `d`, firing in time order every alarm that falls due on the way.
  void Advance(std::chrono::steady_clock::duration d) {
    std::vector<std::shared_ptr<Entry>> fired;
    {
      std::lock_guard lock(mu_);
      now_ += d;
      for (auto it = pending_.begin(); it != pending_.end();) {
        if ((*it)->at <= now_) {
          fired.push_back(*it);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
      std::stable_sort(fired.begin(), fired.end(),
                       [](const auto& a, const auto& b) { return a->at < b->at; });
      // Fired under the lock, so a Cancel that returns has either removed the alarm or seen it
      // fire. The closures are destroyed after unlocking: they may own what cancels alarms.
      for (auto& e : fired) e->fire();
    }
  }

  // How far ahead the earliest alarm due within `horizon` of now lies.
  std::optional<std::chrono::milliseconds> NextWithin(std::chrono::milliseconds horizon) {
    std::lock_guard lock(mu_);
    std::optional<std::chrono::milliseconds> best;
    for (const auto& e : pending_) {
      auto in = std::chrono::duration_cast<std::chrono::milliseconds>(e->at - now_);
      if (in <= horizon && (!best || in < *best)) best = in;
    }
    return best;
  }

  size_t Pending() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }

 private:
  struct Entry {
    TimePoint at;
    std::function<void()> fire;
  };

  class Handle final : public Alarm {
   public:
    Handle(ManualTime& time, const std::shared_ptr<Entry>& entry) : time_(time), entry_(entry) {}
    void Cancel() override {
      std::shared_ptr<Entry> gone;
      {
        std::lock_guard lock(time_.mu_);
        auto it = std::find(time_.pending_.begin(), time_.pending_.end(), entry_.lock());
        if (it == time_.pending_.end()) return;
        gone = std::move(*it);
        time_.pending_.erase(it);
      }
    }

   private:
    ManualTime& time_;
    // Weak: the alarm's closure may own whoever owns this handle.
    std::weak_ptr<Entry> entry_;
  };

  std::mutex mu_;
  TimePoint now_{};
  std::list<std::shared_ptr<Entry>> pending_;
};

}  // namespace halvorn::p2p::devicechannel

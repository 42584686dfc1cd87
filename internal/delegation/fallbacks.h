// The streams the hub serves itself, and which of them hold a tool call for a relay.
#pragma once

#include <memory>
#include <vector>

#include "base/stream.h"

namespace halvorn::delegation {

class Fallbacks {
 public:
  using WatchedPtr = std::shared_ptr<base::Watched>;

  void add(const WatchedPtr& s);
  // Marks `s` as holding a call, once, and only while it is served.
  void hold(const WatchedPtr& s);
  void release(const WatchedPtr& s);
  void remove(const WatchedPtr& s);
  // Whether `s` is no longer served here.
  bool kicked(const WatchedPtr& s) const;
  // Takes out the first stream holding a call, else the oldest one; none when there is none.
  WatchedPtr kick();

 private:
  std::vector<WatchedPtr> streams_;  // in arrival order
  std::vector<WatchedPtr> holding_;
};

}  // namespace halvorn::delegation

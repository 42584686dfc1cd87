// The streams the hub serves itself, and which of them hold a tool call for a relay.
#pragma once

#include <memory>
#include <vector>

#include "delegation/stream.h"

namespace halvorn::delegation {

class fallbacks {
 public:
  using stream = std::shared_ptr<Watched>;

  void add(const stream& s);
  // Marks `s` as holding a call, once, and only while it is served.
  void hold(const stream& s);
  void release(const stream& s);
  void remove(const stream& s);
  // Whether `s` is no longer served here.
  bool kicked(const stream& s) const;
  // Takes out the first stream holding a call, else the oldest one; none when there is none.
  stream kick();

 private:
  std::vector<stream> streams_;  // in arrival order
  std::vector<stream> holding_;
};

}  // namespace halvorn::delegation

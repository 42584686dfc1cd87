#include "delegation/fallbacks.h"

#include <algorithm>

namespace halvorn::delegation {
namespace {

bool contains(const std::vector<Fallbacks::WatchedPtr>& list, const Fallbacks::WatchedPtr& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void erase(std::vector<Fallbacks::WatchedPtr>& list, const Fallbacks::WatchedPtr& s) {
  std::erase(list, s);
}

}  // namespace

void Fallbacks::add(const WatchedPtr& s) { streams_.push_back(s); }

void Fallbacks::hold(const WatchedPtr& s) {
  if (contains(streams_, s) && !contains(holding_, s)) holding_.push_back(s);
}

void Fallbacks::release(const WatchedPtr& s) { erase(holding_, s); }

void Fallbacks::remove(const WatchedPtr& s) {
  erase(streams_, s);
  erase(holding_, s);
}

bool Fallbacks::kicked(const WatchedPtr& s) const { return !contains(streams_, s); }

Fallbacks::WatchedPtr Fallbacks::kick() {
  WatchedPtr s;
  if (!holding_.empty()) {
    s = holding_.front();
  } else if (!streams_.empty()) {
    s = streams_.front();
  } else {
    return nullptr;
  }
  remove(s);
  return s;
}

}  // namespace halvorn::delegation

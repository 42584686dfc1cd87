#include "delegation/fallbacks.h"

#include <algorithm>

namespace halvorn::delegation {
namespace {

bool contains(const std::vector<fallbacks::stream>& list, const fallbacks::stream& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void erase(std::vector<fallbacks::stream>& list, const fallbacks::stream& s) {
  std::erase(list, s);
}

}  // namespace

void fallbacks::add(const stream& s) { streams_.push_back(s); }

void fallbacks::hold(const stream& s) {
  if (contains(streams_, s) && !contains(holding_, s)) holding_.push_back(s);
}

void fallbacks::release(const stream& s) { erase(holding_, s); }

void fallbacks::remove(const stream& s) {
  erase(streams_, s);
  erase(holding_, s);
}

bool fallbacks::kicked(const stream& s) const { return !contains(streams_, s); }

fallbacks::stream fallbacks::kick() {
  stream s;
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

#include "p2p/broker/tasks.h"

#include "base/tasks.h"

namespace halvorn::p2p {
namespace {

// Never destroyed: a thread may still be finishing while the process exits.
base::TaskGroup& loose() {
  static auto* g = new base::TaskGroup();
  return *g;
}

}  // namespace

void goLoose(std::function<void()> fn) { loose().Go(std::move(fn)); }

void waitLoose() { loose().Wait(); }

}  // namespace halvorn::p2p

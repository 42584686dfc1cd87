// Threads that may outlive the call that started them (race dials, public-address probes):
// each is counted, so that the broker's Close, and tests, can wait until the last has ended.
#pragma once

#include <functional>

namespace halvorn::p2p {

// Runs `fn` on a thread of its own.
void goLoose(std::function<void()> fn);
// Waits until every thread started by goLoose has ended.
void waitLoose();

}  // namespace halvorn::p2p

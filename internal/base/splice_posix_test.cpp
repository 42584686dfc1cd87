// Splice between sockets where the bytes move inside the kernel: a source reset mid-copy.
#include <gtest/gtest.h>

#include "base/splice_ends_test.h"

namespace halvorn::base {
namespace {

TEST(SpliceWatchedSockets, AResetSourceEndsTheSpliceAndStaysWhatTheSourceReads) {
  testing::expectSourceFailureEndsSplice(true);
}

}  // namespace
}  // namespace halvorn::base

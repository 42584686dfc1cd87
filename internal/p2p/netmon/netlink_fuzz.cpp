#include <cstddef>
#include <cstdint>

#include "p2p/netmon/netmon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)halvorn::p2p::netmon::netlinkHasChange(reinterpret_cast<const char*>(data), size);
  return 0;
}

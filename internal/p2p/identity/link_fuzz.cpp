// Arbitrary text as a pasted enrolment link or code: never a crash, and what ParseLink accepts
// is a code that is not empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/identity/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::p2p::identity;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto link = ParseLink(text)) {
    if (link->Code.empty() || link->APIBase.empty()) __builtin_trap();
  }
  (void)QueryValue(text, "state");
  (void)QueryValue(text, "");
  return 0;
}

// Arbitrary bytes as device-record.json: never a crash, and a record that decodes writes back
// to bytes that decode to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/identity/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::p2p::identity;
  auto r = DecodeRecord(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  auto again = DecodeRecord(EncodeRecord(*r));
  if (!again) __builtin_trap();
  // Dates go through a double and may lose their last nanoseconds; everything else must not.
  if (again->DeviceToken != r->DeviceToken || again->DeviceID != r->DeviceID ||
      again->APIBase != r->APIBase || again->OrgKind != r->OrgKind ||
      again->DeviceTokenExpiresAt.has_value() != r->DeviceTokenExpiresAt.has_value()) {
    __builtin_trap();
  }
  return 0;
}

// Arbitrary bytes as a control-plane reply body, for every status class and every call's reader:
// never a crash, and every failure of a 2xx body is the fixed "unexpected response".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/controlplane/controlplane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::p2p::controlplane;
  if (size == 0) return 0;
  long status = data[0] % 2 ? 200 : 400 + data[0] % 100;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto doc = ReadReply(status, body);
  if (!doc) {
    if (status == 200 && !doc.error().Is(ErrUnexpectedResponse)) __builtin_trap();
    if (status != 200 && !AsHTTPError(doc.error())) __builtin_trap();
    return 0;
  }
  auto check = [](const auto& r) {
    if (!r && !r.error().Is(ErrUnexpectedResponse)) __builtin_trap();
  };
  check(ReadDevices(*doc));
  check(ReadSSHKeys(*doc));
  check(ReadGrant(*doc));
  check(ReadTurn(*doc));
  check(ReadEnrollBegin(*doc));
  check(ReadEnrollComplete(*doc));
  check(ReadServerMode(*doc));
  check(ReadRecorded(*doc));
  check(ReadAnyObject(*doc));
  if (auto devs = ReadDevices(*doc)) {
    for (const auto& d : *devs) (void)d.DisplayName();
  }
  return 0;
}

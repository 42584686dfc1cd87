// Decode of any bytes returns a message or nothing; the attribute readers never read past a
// value, and a decoded message survives an encode and decode unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/stun/stun.h"

using namespace halvorn::p2p::stun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  for (const auto& a : m->Attrs) {
    (void)m->XorAddress(a.Type);
    (void)m->U32(a.Type);
  }
  (void)m->ErrorCode();
  auto again = Decode(m->Encode());
  if (!again || again->Type != m->Type || again->TxID != m->TxID ||
      again->Attrs.size() != m->Attrs.size()) {
    __builtin_trap();
  }
  for (size_t i = 0; i < m->Attrs.size(); ++i) {
    if (again->Attrs[i].Type != m->Attrs[i].Type || again->Attrs[i].Value != m->Attrs[i].Value) {
      __builtin_trap();
    }
  }
  return 0;
}

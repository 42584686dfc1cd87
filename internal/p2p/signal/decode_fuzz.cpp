// Arbitrary bytes as a frame from the device channel: decoding never crashes, and a decoded
// signal payload encodes again within what the decoder accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/signal/signal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::p2p::signal;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto f = DecodeIncoming(text);
  if (!f) return 0;
  if (f->Type == "signal") {
    OutgoingFrame out{f->ConnectionID, f->Seq, f->Kind, f->Payload};
    auto encoded = Encode(out);
    if (encoded && encoded->size() > kMaxFrameBytes) __builtin_trap();
    (void)All(f->Payload);
    for (const auto& c : All(f->Payload)) (void)Key(c);
  }
  return 0;
}

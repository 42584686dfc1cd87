// Feeds arbitrary bytes to the request reader, the request parser and the reply encoder.
#include <cstdint>
#include <cstring>

#include "control/control.h"
#include "control/request_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn;
  std::string input(reinterpret_cast<const char*>(data), size);
  // The first byte picks how many bytes each read hands out, so chunk edges move around.
  size_t step = size > 0 ? (data[0] % 64) + 1 : 1;
  size_t pos = 0;
  control::BufReader rd([&](std::span<char> buf) -> base::Result<size_t> {
    size_t n = std::min({step, buf.size(), input.size() - pos});
    std::memcpy(buf.data(), input.data() + pos, n);
    pos += n;
    return n;
  });
  control::ReadResult got = control::ReadRequest(rd);
  if (!got.request) return 0;
  auto req = control::ParseRequest(got.request->head, std::move(got.request->body));
  if (!req) return 0;
  std::string reply = control::EncodeResponse(req->Gzip, control::Reply(req->Body));
  if (reply.find("\r\n\r\n") == std::string::npos) __builtin_trap();
  return 0;
}

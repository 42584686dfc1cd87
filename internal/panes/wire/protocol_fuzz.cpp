// Feeds arbitrary bytes to the line and frame decoders the server runs on every connection.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "panes/wire/protocol.h"
#include "panes/wire/wire.h"

namespace {

class BytesSource : public halvorn::panes::ByteSource {
 public:
  explicit BytesSource(std::string_view data) : data_(data) {}
  halvorn::base::Result<size_t> ReadSome(std::span<char> buf) override {
    // Small, uneven pieces exercise the reader's refills.
    size_t n = std::min({buf.size(), data_.size(), size_t{7} + data_.size() % 13});
    std::memcpy(buf.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::panes;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  BytesSource src(input);
  BufReader reader(src, 64);
  // A few lines first, decoded as requests with their nested records; then frames.
  for (int i = 0; i < 4; ++i) {
    auto line = reader.ReadLine(4096);
    if (!line) break;
    if (auto req = decodeRequest(*line)) {
      if (req->newWindow) {
        NewWindowRequest nw;
        (void)halvorn::base::FromJson(*req->newWindow, nw);
      }
      if (req->capture) {
        CaptureOptions co;
        (void)halvorn::base::FromJson(*req->capture, co);
      }
      if (req->attach) {
        AttachRequest ar;
        (void)halvorn::base::FromJson(*req->attach, ar);
      }
      auto again = decodeRequest(encodeRequest(*req));
      if (!again || again->op != req->op || again->data != req->data) __builtin_trap();
    }
    (void)decodeResponse(*line);
  }
  while (true) {
    auto f = readFrame(reader);
    if (!f) break;
    if (f->payload.size() > maxFrameBytes) __builtin_trap();
  }
  // Frames taken off a buffer are the frames the reader reads, and a length the reader refuses
  // is refused.
  BytesSource whole(input);
  BufReader frames(whole, 64);
  std::string_view rest = input;
  while (true) {
    auto f = readFrame(frames);
    auto t = takeFrame(rest);
    if (!f) {
      bool tooLarge = f.error().Message().starts_with("frame too large");
      if (tooLarge != !t || (t && t->has_value())) __builtin_trap();
      break;
    }
    if (!t || !t->has_value() || (*t)->kind != f->kind || (*t)->payload != f->payload)
      __builtin_trap();
  }
  return 0;
}

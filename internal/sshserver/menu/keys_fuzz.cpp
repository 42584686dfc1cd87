// Key tokens and the Ctrl-B prefix on arbitrary bytes in arbitrary chunks: the tokens rebuild
// each chunk; what is passed on does not depend on the chunking; and every byte typed before a
// detach is passed on, held back, or was the Ctrl-B d (Ctrl-B Ctrl-B passing one byte for two).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sshserver/menu/keys.h"

namespace {

using halvorn::sshserver::PrefixKey;

struct Fed {
  std::string out;
  size_t consumed = 0;  // bytes fed; the detaching "d" is the last of them
  bool detach = false;
  bool armed = false;
};

void checkTokens(std::string_view chunk) {
  std::string joined;
  for (std::string_view k : halvorn::sshserver::keys(chunk)) {
    bool sequence = k.size() == 3 && k[0] == '\x1b' && (k[1] == '[' || k[1] == 'O');
    if (k.size() != 1 && !sequence) std::abort();
    joined += k;
  }
  if (joined != chunk) std::abort();
}

// The stream fed in chunks whose lengths (1 to 9) come from `cuts` in turn; one byte at a time
// when `cuts` is empty.
Fed feed(std::string_view stream, std::string_view cuts) {
  Fed r;
  PrefixKey p;
  for (size_t i = 0; r.consumed < stream.size() && !r.detach; ++i) {
    size_t n = cuts.empty() ? 1 : static_cast<unsigned char>(cuts[i % cuts.size()]) % 9 + 1;
    std::string_view chunk = stream.substr(r.consumed, n);
    checkTokens(chunk);
    PrefixKey::Step s = p.Feed(chunk);
    r.out += s.out;
    r.detach = s.detach;
    r.consumed += chunk.size();
    r.armed = p.Armed();
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte says how many of the next ones choose the chunking; the rest is typed.
  size_t ncuts = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % 8;
  std::string_view cuts = in.substr(std::min<size_t>(1, in.size()), ncuts);
  std::string_view stream = in.substr(std::min(in.size(), 1 + ncuts));

  Fed bytewise = feed(stream, "");
  if (!cuts.empty()) {
    Fed chunked = feed(stream, cuts);
    if (chunked.out != bytewise.out || chunked.detach != bytewise.detach ||
        (!chunked.detach && chunked.armed != bytewise.armed))
      std::abort();
  }
  size_t doubled = 0;
  bool armed = false;
  for (char c : stream.substr(0, bytewise.consumed)) {
    if (armed && c == PrefixKey::kPrefix) ++doubled;
    armed = !armed && c == PrefixKey::kPrefix;
  }
  size_t held = bytewise.armed ? 1 : 0;
  size_t detach = bytewise.detach ? 2 : 0;
  if (bytewise.out.size() + held + detach + doubled != bytewise.consumed) std::abort();
  if (bytewise.detach && stream[bytewise.consumed - 1] != 'd') std::abort();
  return 0;
}

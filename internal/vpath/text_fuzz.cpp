// Text mapping must never crash, and a mapper whose home holds no "/home/ubuntu" leaves none
// behind in bash values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vpath/vpath.h"

using halvorn::vpath::Mapper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Mapper mappers[] = {
      {R"(C:\Users\Ann O'Neil)", R"(C:\Users\Ann O'Neil\AppData\Local\Temp)", true},
      {R"(C:\Users\Ärger)", "", true},
      {"/home/alice", "/tmp", false},
      {"/srv/a b'c\"d$e", "/var/tmp", false},
  };
  for (const Mapper& m : mappers) {
    (void)m.ToReal(text);
    (void)m.ToVirtual(text);
    (void)m.MapTextToReal(text);
    (void)m.MapOutput(text);
    (void)m.MapForBash(text);
    if (m.MapValueForBash(text).find("/home/ubuntu") != std::string::npos) std::abort();
  }
  (void)halvorn::vpath::CheckCwd(text);
  (void)halvorn::vpath::IndexFold(text, "abc");
  return 0;
}

// MapCommand on any text: no crash, and without "base64 -d" it is the plain bash mapping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hostexec/hostexec.h"
#include "hostexec/vms/vms.h"
#include "vpath/vpath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = halvorn::hostexec::MapCommand(in);
  std::string plain = halvorn::vpath::Default().MapForBash(in);
  if (plain.find("base64 -d") == std::string::npos && out != plain) std::abort();
  return 0;
}

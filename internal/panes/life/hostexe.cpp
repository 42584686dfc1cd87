#include <fmt/format.h>

#include "panes/life/hostlife.h"
#include "paths/paths.h"

namespace halvorn::panes {

uint32_t fnv1a32(std::string_view data) {
  uint32_t h = 2166136261u;
  for (unsigned char c : data) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string copyName(int64_t size, int64_t mtimeNanos) {
  return fmt::format("{}{}-{:08x}{}", kCopyPrefix, protocolVersion,
                     fnv1a32(fmt::format("{}-{}", size, mtimeNanos)), paths::kExeSuffix);
}

}  // namespace halvorn::panes

// Splits arbitrary paths into a session id and a verb, and decodes them as id segments: a split
// always yields a valid id and a verb the path ends with, and nothing crashes.
#include <cstdint>
#include <string>

#include "control/api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn;
  std::string path(reinterpret_cast<const char*>(data), size);
  (void)control::idSegment(path, "/agent-sessions/", "/transcript");
  (void)control::idSegment(path, "", "");
  if (auto v = control::SplitVerbPath(path)) {
    if (v->ID.empty() || sessions::ParseUUID(v->ID) != v->ID) __builtin_trap();
    if (!path.ends_with("/" + v->Verb)) __builtin_trap();
  }
  return 0;
}

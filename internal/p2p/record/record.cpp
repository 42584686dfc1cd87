#include "p2p/record/record.h"

#include <charconv>

namespace halvorn::p2p::record {

void WriteString(std::string& out, std::string_view s) {
  out += base::WriteJSON(base::Json(std::string(s)));
}

void WriteInt(std::string& out, long long v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

base::Error TypeError(std::string_view want) { return base::Errorf("want {}", want); }

}  // namespace halvorn::p2p::record

#include "term/csi.h"

#include <algorithm>

namespace halvorn::term {

void ParseCSI(std::string_view body, CsiParams& out) {
  out.marker = 0;
  out.values.clear();
  out.groupStart.clear();
  const char* p = body.data();
  const char* end = p + body.size();
  if (p < end && (*p == '<' || *p == '=' || *p == '>' || *p == '?')) out.marker = *p++;
  // One pass reads the values; the first byte that is no digit or separator opens the
  // intermediates.
  auto isParam = [](char c) { return (c >= '0' && c <= '9') || c == ':' || c == ';'; };
  if (p < end && isParam(*p)) {
    out.groupStart.push_back(0);
    int v = kEmpty;
    for (; p < end; ++p) {
      char c = *p;
      if (c >= '0' && c <= '9') {
        int d = c - '0';
        // v is at most kMaxParam, so v * 10 + d cannot overflow.
        v = v == kEmpty ? d : std::min(v * 10 + d, kMaxParam);
      } else if (c == ';' || c == ':') {
        out.values.push_back(v);
        v = kEmpty;
        if (c == ';') out.groupStart.push_back(static_cast<std::uint32_t>(out.values.size()));
      } else {
        break;
      }
    }
    out.values.push_back(v);
  }
  out.intermediates = std::string_view(p, static_cast<std::size_t>(end - p));
}

}  // namespace halvorn::term

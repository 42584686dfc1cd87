#include "term/csi.h"

namespace halvorn::term {

void ParseCSI(std::string_view body, CsiParams& out) {
  out.marker = 0;
  out.values.clear();
  out.groupStart.clear();
  std::size_t i = 0;
  if (!body.empty() && (body[0] == '<' || body[0] == '=' || body[0] == '>' || body[0] == '?')) {
    out.marker = body[0];
    i = 1;
  }
  std::size_t start = i;
  while (i < body.size() &&
         ((body[i] >= '0' && body[i] <= '9') || body[i] == ':' || body[i] == ';')) {
    ++i;
  }
  out.intermediates = body.substr(i);
  if (i == start) return;
  out.groupStart.push_back(0);
  int v = kEmpty;
  for (std::size_t j = start; j < i; ++j) {
    char c = body[j];
    if (c == ';' || c == ':') {
      out.values.push_back(v);
      v = kEmpty;
      if (c == ';') out.groupStart.push_back(static_cast<std::uint32_t>(out.values.size()));
      continue;
    }
    int d = c - '0';
    v = v == kEmpty ? d : (v > (kMaxParam - d) / 10 ? kMaxParam : v * 10 + d);
  }
  out.values.push_back(v);
}

}  // namespace halvorn::term

#include "panes/wire/prefixfilter.h"

namespace halvorn::panes {
namespace {
constexpr char prefixKey = 0x02;  // C-b
}  // namespace

PrefixFilter::Piece PrefixFilter::Feed(std::string_view in) {
  Piece out;
  for (char b : in) {
    if (prefix_) {
      prefix_ = false;
      if (b == prefixKey) {
        out.send += prefixKey;
      } else if (b == 'd') {
        out.detach = true;
        return out;
      } else {
        out.send += prefixKey;
        out.send += b;
      }
    } else if (b == prefixKey) {
      prefix_ = true;
    } else {
      out.send += b;
    }
  }
  return out;
}

}  // namespace halvorn::panes

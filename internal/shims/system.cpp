#include "shims/system.h"

namespace halvorn::shims {

std::string accountBaseName(std::string_view account) {
  size_t cut = account.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? account : account.substr(cut + 1));
}

}  // namespace halvorn::shims

#include "shims/system.h"

#include "paths/paths.h"

namespace halvorn::shims {

std::string accountBaseName(std::string_view account) {
  // "DOMAIN\user" on Windows.
  return account.empty() ? "" : paths::Base(account, paths::Style::kWindows);
}

}  // namespace halvorn::shims

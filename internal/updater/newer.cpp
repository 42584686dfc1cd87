#include <algorithm>
#include <vector>

#include "base/strings.h"
#include "updater/updater.h"

namespace halvorn::updater {
namespace {

std::vector<long long> versionNumbers(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  v = v.substr(0, v.find_first_of("-+"));
  std::vector<long long> numbers;
  for (const auto& piece : base::Split(v, ".")) {
    numbers.push_back(base::ParseInt(piece).value_or(0));
  }
  return numbers;
}

}  // namespace

bool Newer(std::string_view candidate, std::string_view current) {
  if (current.empty() || current == "dev") return false;
  auto a = versionNumbers(candidate);
  auto b = versionNumbers(current);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    long long x = i < a.size() ? a[i] : 0;
    long long y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace halvorn::updater

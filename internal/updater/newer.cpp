#include <algorithm>
#include <vector>

#include "base/strings.h"
#include "updater/updater.h"
#include "updater/versions.h"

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

int CompareVersions(std::string_view a, std::string_view b) {
  auto x = versionNumbers(a);
  auto y = versionNumbers(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    long long p = i < x.size() ? x[i] : 0;
    long long q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q ? 1 : -1;
  }
  return 0;
}

bool Newer(std::string_view candidate, std::string_view current) {
  if (current.empty() || current == "dev") return false;
  return CompareVersions(candidate, current) > 0;
}

base::Status MatchFileVersion(std::string_view fileVersion, std::string_view feedVersion) {
  if (CompareVersions(fileVersion, feedVersion) == 0) return {};
  return base::Failf("install: the installer is version {}, not {} as the feed says", fileVersion,
                     feedVersion);
}

}  // namespace halvorn::updater

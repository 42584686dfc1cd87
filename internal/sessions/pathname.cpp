#include "sessions/pathname.h"

namespace halvorn::sessions {

std::string lastElement(std::string_view path, std::string_view separators) {
  if (path.empty()) return ".";
  while (path.size() > 1 && separators.find(path.back()) != std::string_view::npos) {
    path.remove_suffix(1);
  }
  if (path.size() == 1 && separators.find(path[0]) != std::string_view::npos) {
    return std::string(path);
  }
  size_t cut = path.find_last_of(separators);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace halvorn::sessions

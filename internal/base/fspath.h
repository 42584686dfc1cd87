// std::filesystem paths from and to UTF-8 text: a path made straight from a std::string reads it
// in the system's narrow code page, which on Windows is not UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvorn::base {

inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string FsString(const std::filesystem::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace halvorn::base

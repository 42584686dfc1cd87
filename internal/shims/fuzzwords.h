// The fuzz targets' reading of an input as a command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvorn::shims {

// The words of `data`, split at NUL bytes (an input without one is a single word).
inline std::vector<std::string> fuzzWords(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  return words;
}

}  // namespace halvorn::shims

// Tar archives built in memory for tests, so that every entry, hostile ones too, can be written.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace halvorn::hostexec::testing {

// A ustar archive; bytes() ends it.
class Tar {
 public:
  Tar& file(const std::string& name, std::string_view data, int mode = 0644, long mtime = 1e9) {
    header(name, '0', "", mode, data.size(), mtime);
    body(data);
    return *this;
  }
  Tar& dir(const std::string& name) { return header(name, '5', "", 0755, 0, 1e9); }
  Tar& symlink(const std::string& name, const std::string& to) {
    return header(name, '2', to, 0777, 0, 1e9);
  }
  Tar& hardlink(const std::string& name, const std::string& to) {
    return header(name, '1', to, 0644, 0, 1e9);
  }
  Tar& fifo(const std::string& name) { return header(name, '6', "", 0644, 0, 1e9); }
  std::string bytes() const { return out_ + std::string(1024, '\0'); }

 private:
  Tar& header(const std::string& name, char type, const std::string& link, int mode, size_t size,
              long mtime) {
    char h[512] = {};
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011zo", size);
    std::snprintf(h + 136, 12, "%011lo", mtime);
    h[156] = type;
    std::memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out_.append(h, sizeof h);
    return *this;
  }
  void body(std::string_view data) {
    out_ += data;
    out_.append((512 - data.size() % 512) % 512, '\0');
  }
  std::string out_;
};

}  // namespace halvorn::hostexec::testing

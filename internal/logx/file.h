// The log file as one process sees it: opened at the first entry, moved aside there when too
// large, and reopened whenever another process has moved it aside since.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvorn::logx {

// A file larger than this is renamed to its ".1" name by the next process's first entry.
inline constexpr std::int64_t kMaxLogSize = 8 * 1024 * 1024;

class File {
 public:
  explicit File(std::string path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Appends one whole entry in a single write; failures leave the entry unwritten. The first
  // call creates the folder and opens (or rotates) the file; when that open fails no later
  // call tries again.
  void Append(std::string_view entry);

 private:
  void openFirst();
  bool reopen();
  bool stillNamed() const;

  std::string path_;
  bool opened_ = false;
  int fd_ = -1;  // on Windows the handle's value (kernel handles keep to 32 bits)
  // Which file the descriptor is open on: device and inode (volume and file index on Windows).
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
};

}  // namespace halvorn::logx

// What the file operations shared by every platform need from each platform's file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::hostexec {

// A file open for reading at any offset; closed with the object.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The file's whole size when it was opened.
  virtual int64_t Size() const = 0;
  // Up to `n` bytes at `offset`, 0 at the end of the file; a failure reads "read: " and the
  // system's text.
  virtual base::Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) = 0;
};

// Opens `real` for reading: "can't read VIRT" when it cannot be opened, "stat: " and the
// system's text when its size cannot be read.
base::Result<std::unique_ptr<FileReader>> openReader(const std::string& real,
                                                     std::string_view virt);
// A read at a negative offset, in the system's words.
base::Error negativeOffsetError();

}  // namespace halvorn::hostexec

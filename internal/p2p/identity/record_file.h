// The file operations of the device record, one platform file each.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace halvorn::p2p::identity {

// The file's bytes; null when it does not exist.
base::Result<std::optional<std::string>> readRecordFile(const std::string& path);
void removeRecordFile(const std::string& path);

// The three operations Store is made of, so its recovery can be shown with a faulty read.
struct RecordFileOps {
  std::function<base::Result<std::optional<std::string>>(const std::string&)> read;
  std::function<base::Status(const std::string&, const std::string&)> replace;
  std::function<void(const std::string&)> remove;
};
const RecordFileOps& realRecordFileOps();
// Replaces the file with `bytes` and reads it back; on any difference the previous bytes are
// put back (or the file removed when there were none) and the error returned.
base::Status storeRecordBytes(const RecordFileOps& ops, const std::string& path,
                              const std::string& bytes);

}  // namespace halvorn::p2p::identity

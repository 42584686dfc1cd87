// File operations' internals: the platform's operations on real paths, the tar name rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace halvorn::hostexec {

// A read never returns more than this; callers page with offset and eof.
inline constexpr int64_t kMaxReadLength = int64_t{8} << 20;

// The operations on real paths. Failures carry the reply's error text: "op: cause", the path
// left out.
base::Result<base::Json> listFolder(const std::string& real);
struct ReadCounts {
  int64_t count = 0;  // how many bytes were read
  int64_t size = 0;   // the file's whole size
};
// Appends the Base64 of the bytes read to `base64`, encoding while reading.
base::Result<ReadCounts> readFile(const std::string& real, const std::string& virt, int64_t offset,
                                  int64_t length, std::string& base64);
base::Status writeFile(const std::string& real, std::string_view bytes, bool append);
base::Status makeFolders(const std::string& real);
base::Status removeEntry(const std::string& real);
void removeFile(const std::string& real);
// Replaces the file's bytes through "<real>.tmp", leaving it private to the user; failures are
// ignored (a debugging aid).
void replacePrivate(const std::string& real, std::string_view bytes);

// The folder elements an archive entry's name stands for under the destination (none: the
// destination itself), or the refusal.
base::Result<std::vector<std::string>> entryParts(std::string_view name, bool windows);

// Whether a link whose text is `text`, made in the folder `parent` (a real path without links),
// stays inside `root` however later links resolve: ".." may only lead the text.
bool linkStaysInside(std::string_view parent, std::string_view text, std::string_view root);

}  // namespace halvorn::hostexec

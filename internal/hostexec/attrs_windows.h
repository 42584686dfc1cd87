// What the Windows file operations and the tar reader share: attribute tests and FILETIME's
// epoch.
#pragma once

#include <windows.h>

#include <cstdint>

namespace halvorn::hostexec {

// FILETIME counts 100 ns steps from 1601-01-01; this many seconds lie before 1970-01-01.
inline constexpr int64_t kTicksPerSecond = 10000000;
inline constexpr int64_t kSecondsTo1970 = 11644473600;

// Both false for INVALID_FILE_ATTRIBUTES: a path that is not there is neither.
inline bool isLink(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
inline bool isDir(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace halvorn::hostexec

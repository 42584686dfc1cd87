#include <windows.h>

#include <algorithm>
#include <climits>

#include "base/win32.h"
#include "transcripts/window.h"

namespace halvorn::transcripts {
namespace {

// Readers share the file with the agent that writes it, and with whoever renames or deletes it.

class FileSource final : public Source {
 public:
  explicit FileSource(HANDLE h) : h_(h) {}
  int64_t ReadAt(char* buf, int64_t n, int64_t offset) override {
    int64_t got = 0;
    while (got < n) {
      OVERLAPPED at{};
      uint64_t pos = static_cast<uint64_t>(offset + got);
      at.Offset = static_cast<DWORD>(pos);
      at.OffsetHigh = static_cast<DWORD>(pos >> 32);
      DWORD step = static_cast<DWORD>(std::min<int64_t>(n - got, INT_MAX));
      DWORD r = 0;
      if (!ReadFile(h_, buf + got, step, &r, &at) || r == 0) break;
      got += r;
    }
    return got;
  }

 private:
  HANDLE h_;
};

}  // namespace

Chunk Read(const std::string& path, std::string_view known, int64_t offset, int64_t budget,
           std::string_view mode) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_READ, base::kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!h.Valid() || !GetFileSizeEx(h.Get(), &size)) return Chunk{};
  FileSource src(h.Get());
  return readWindow(src, size.QuadPart, known == path, offset, budget, mode);
}

}  // namespace halvorn::transcripts

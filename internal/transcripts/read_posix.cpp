#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/socket.h"
#include "transcripts/window.h"

namespace halvorn::transcripts {
namespace {

class FileSource final : public Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  int64_t ReadAt(char* buf, int64_t n, int64_t offset) override {
    int64_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, buf + got, static_cast<size_t>(n - got), offset + got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += r;
    }
    return got;
  }

 private:
  int fd_;
};

}  // namespace

Chunk Read(const std::string& path, std::string_view known, int64_t offset, int64_t budget,
           std::string_view mode) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return Chunk{};
  FileSource src(fd.Get());
  return readWindow(src, st.st_size, known == path, offset, budget, mode);
}

}  // namespace halvorn::transcripts

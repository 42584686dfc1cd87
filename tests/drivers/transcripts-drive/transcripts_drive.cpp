// transcripts-drive read PATH KNOWN OFFSET BUDGET MODE: nothing when the file cannot be read,
// else size, start and end lines, then the piece's bytes.
// transcripts-drive sanitize: standard input to standard output with invalid UTF-8 removed.
// transcripts-drive locate and encode: see transcripts_locate.h.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "transcripts/transcripts.h"
#include "transcripts_locate.h"

namespace {

constexpr std::string_view kUsage =
    "usage: transcripts-drive read PATH KNOWN OFFSET BUDGET MODE\n"
    "       transcripts-drive sanitize\n"
    "       transcripts-drive locate TOOL CWD PINNED ID FLOOR\n"
    "       transcripts-drive encode claude|grok|kimislug|kimikey|omp TEXT\n";

bool writeAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(1, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int usage() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}

int read(char** argv) {
  auto offset = halvorn::base::ParseInt(argv[4]);
  auto budget = halvorn::base::ParseInt(argv[5]);
  if (!offset || !budget) return usage();
  auto c = halvorn::transcripts::Read(argv[2], argv[3], *offset, *budget, argv[6]);
  if (!c.OK) return 0;
  std::string head =
      std::to_string(c.Size) + "\n" + std::to_string(c.Start) + "\n" + std::to_string(c.End) + "\n";
  return writeAll(head) && writeAll(c.Data) ? 0 : 1;
}

int sanitize() {
  std::string in;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return writeAll(halvorn::transcripts::Sanitize(in)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "read" && argc == 7) return read(argv);
  if (cmd == "sanitize" && argc == 2) return sanitize();
  if (cmd == "locate") return halvorn::drivers::locateCommand({argv + 2, argv + argc});
  if (cmd == "encode") return halvorn::drivers::encodeCommand({argv + 2, argv + argc});
  return usage();
}

// Process rows from any bytes: the command line and executable path of each, and parent links
// that may form loops, through exeOf, normArgs and the row builder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shims/ps/ps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  // Each row: pid, ppid, window, flags, then exe and args up to two NUL bytes.
  std::vector<halvorn::panes::Proc> table;
  size_t at = 0;
  auto word = [&]() {
    std::string w;
    while (at < size && data[at] != 0) w += static_cast<char>(data[at++]);
    if (at < size) ++at;
    return w;
  };
  while (at + 4 <= size) {
    halvorn::panes::Proc p;
    p.PID = data[at] % 16;
    p.PPID = data[at + 1] % 16;
    p.Window = data[at + 2] % 3;
    uint8_t flags = data[at + 3];
    at += 4;
    p.Foreground = (flags & 1) != 0;
    if (flags & 2) p.TTY = "/dev/pty/tandrel-" + std::to_string(p.Window);
    p.StartedAt = halvorn::base::SysTime(std::chrono::seconds(flags >> 4));
    p.Exe = word();
    p.Args = word();
    (void)normArgs(p.Args, p.Exe);
    table.push_back(std::move(p));
  }
  for (const PsProc& r : buildRows(table)) (void)normArgs(r.p.Args, r.comm);
  return 0;
}

#include <array>
#include <string>

#include "shims/ps/ps.h"

namespace halvorn::shims {
namespace {

// User names are cut to this many characters, as ps does.
constexpr size_t kUserChars = 8;

struct ColSpec {
  std::string_view key;
  std::string_view header;
  int width;
  bool right;
  PsValue val;
};

std::string num(int64_t n) { return std::to_string(n); }

std::string pidOf(const PsProc& r, const PsContext&) { return num(r.p.PID); }
std::string ppidOf(const PsProc& r, const PsContext&) { return num(r.p.PPID); }
std::string pgidOf(const PsProc& r, const PsContext&) { return num(r.pgid); }
std::string tpgidOf(const PsProc& r, const PsContext&) { return num(r.tpgid); }
std::string statOf(const PsProc& r, const PsContext&) { return r.stat; }
std::string ttyOf(const PsProc& r, const PsContext&) { return r.tty; }
std::string argsOf(const PsProc& r, const PsContext&) { return r.args; }
std::string comm15(const PsProc& r, const PsContext&) { return psFirstChars(r.comm, 15); }
std::string comm8(const PsProc& r, const PsContext&) { return psFirstChars(r.comm, 8); }
std::string userOf(const PsProc&, const PsContext& c) { return psFirstChars(c.user, kUserChars); }
std::string elapsedSeconds(const PsProc& r, const PsContext& c) {
  if (r.p.StartedAt == base::SysTime{}) return "0";
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(c.now - r.p.StartedAt).count();
  return num(secs < 0 ? 0 : secs);
}
std::string elapsed(const PsProc& r, const PsContext& c) { return psElapsed(r.p.StartedAt, c.now); }
std::string fullStart(const PsProc& r, const PsContext&) { return psFullStart(r.p.StartedAt); }
std::string startOfDay(const PsProc& r, const PsContext&) { return psStartOfDay(r.p.StartedAt); }
std::string shortStart(const PsProc& r, const PsContext& c) {
  return psShortStart(r.p.StartedAt, c.now);
}

template <const char* Text>
std::string fixed(const PsProc&, const PsContext&) {
  return Text;
}
constexpr char kS[] = "S", kZeroTime[] = "00:00:00", kZero[] = "0", kUid[] = "1000",
               kZeroPct[] = "0.0", kOne[] = "1", kPri[] = "19", kDash[] = "-",
               kShortTime[] = "0:00";

constexpr std::array<ColSpec, 47> kColumns = {{
    {"pid", "PID", 7, true, pidOf},
    {"ppid", "PPID", 7, true, ppidOf},
    {"pgid", "PGID", 7, true, pgidOf},
    {"pgrp", "PGRP", 7, true, pgidOf},
    {"sid", "SID", 7, true, pgidOf},
    {"sess", "SESS", 7, true, pgidOf},
    {"tpgid", "TPGID", 7, true, tpgidOf},
    {"stat", "STAT", 4, false, statOf},
    {"s", "S", 1, false, fixed<kS>},
    {"state", "S", 1, false, fixed<kS>},
    {"tty", "TT", 8, false, ttyOf},
    {"tt", "TT", 8, false, ttyOf},
    {"tname", "TTY", 8, false, ttyOf},
    {"etimes", "ELAPSED", 7, true, elapsedSeconds},
    {"etime", "ELAPSED", 11, true, elapsed},
    {"time", "TIME", 8, true, fixed<kZeroTime>},
    {"cputime", "TIME", 8, true, fixed<kZeroTime>},
    {"times", "TIME", 7, true, fixed<kZero>},
    {"args", "COMMAND", 27, false, argsOf},
    {"command", "COMMAND", 27, false, argsOf},
    {"cmd", "CMD", 27, false, argsOf},
    {"comm", "COMMAND", 15, false, comm15},
    {"ucomm", "COMMAND", 15, false, comm15},
    {"ucmd", "CMD", 15, false, comm15},
    {"fname", "COMMAND", 8, false, comm8},
    {"user", "USER", 8, false, userOf},
    {"uname", "USER", 8, false, userOf},
    {"euser", "EUSER", 8, false, userOf},
    {"ruser", "RUSER", 8, false, userOf},
    {"uid", "UID", 5, true, fixed<kUid>},
    {"euid", "EUID", 5, true, fixed<kUid>},
    {"ruid", "RUID", 5, true, fixed<kUid>},
    {"lstart", "STARTED", 24, false, fullStart},
    {"start", "STARTED", 8, false, startOfDay},
    {"stime", "STIME", 5, false, shortStart},
    {"start_time", "START", 5, false, shortStart},
    {"%cpu", "%CPU", 4, true, fixed<kZeroPct>},
    {"pcpu", "%CPU", 4, true, fixed<kZeroPct>},
    {"%mem", "%MEM", 4, true, fixed<kZeroPct>},
    {"pmem", "%MEM", 4, true, fixed<kZeroPct>},
    {"c", "C", 2, true, fixed<kZero>},
    {"vsz", "VSZ", 6, true, fixed<kZero>},
    {"rss", "RSS", 5, true, fixed<kZero>},
    {"nlwp", "NLWP", 4, true, fixed<kOne>},
    {"ni", "NI", 3, true, fixed<kZero>},
    {"pri", "PRI", 3, true, fixed<kPri>},
    {"wchan", "WCHAN", 6, false, fixed<kDash>},
}};

const std::vector<PsColumn>& table() {
  static const std::vector<PsColumn> cols = [] {
    std::vector<PsColumn> out;
    for (const ColSpec& s : kColumns)
      out.push_back({std::string(s.key), std::string(s.header), s.width, s.right, s.val});
    return out;
  }();
  return cols;
}

PsColumn col(std::string_view key) { return *psColumn(key); }

PsColumn col(std::string_view key, std::string_view header) {
  PsColumn c = col(key);
  c.header = std::string(header);
  return c;
}

}  // namespace

const PsColumn* psColumn(std::string_view key) {
  for (const PsColumn& c : table())
    if (c.key == key) return &c;
  return nullptr;
}

size_t psColumnCount() { return table().size(); }

std::vector<PsColumn> defaultCols(const PsOptions& o) {
  if (o.bsdU) {
    PsColumn times = col("times", "TIME");
    times.width = 6;
    times.val = fixed<kShortTime>;
    return {col("user"),       col("pid"), col("%cpu"),       col("%mem"),
            col("vsz"),        col("rss"), col("tty", "TTY"), col("stat"),
            col("start_time"), times,      col("command")};
  }
  if (o.full) {
    return {col("user", "UID"), col("pid"),   col("ppid"), col("c"),
            col("stime"),       col("tname"), col("time"), col("cmd")};
  }
  if (o.bsd) return {col("pid"), col("tty"), col("stat"), col("time"), col("command")};
  return {col("pid"), col("tname"), col("time"), col("ucmd")};
}

}  // namespace halvorn::shims

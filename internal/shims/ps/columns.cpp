#include <array>
#include <string>

#include "shims/ps/ps.h"

namespace halvorn::shims {
namespace {

// User names are cut to this many characters, as ps does.
constexpr size_t kUserChars = 8;

struct colSpec {
  std::string_view key;
  std::string_view header;
  int width;
  bool right;
  psValue val;
};

std::string num(int64_t n) { return std::to_string(n); }

std::string pidOf(const psProc& r, const psCtx&) { return num(r.p.PID); }
std::string ppidOf(const psProc& r, const psCtx&) { return num(r.p.PPID); }
std::string pgidOf(const psProc& r, const psCtx&) { return num(r.pgid); }
std::string tpgidOf(const psProc& r, const psCtx&) { return num(r.tpgid); }
std::string statOf(const psProc& r, const psCtx&) { return r.stat; }
std::string ttyOf(const psProc& r, const psCtx&) { return r.tty; }
std::string argsOf(const psProc& r, const psCtx&) { return r.args; }
std::string comm15(const psProc& r, const psCtx&) { return psFirstChars(r.comm, 15); }
std::string comm8(const psProc& r, const psCtx&) { return psFirstChars(r.comm, 8); }
std::string userOf(const psProc&, const psCtx& c) { return psFirstChars(c.user, kUserChars); }
std::string elapsedSeconds(const psProc& r, const psCtx& c) {
  if (r.p.StartedAt == base::SysTime{}) return "0";
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(c.now - r.p.StartedAt).count();
  return num(secs < 0 ? 0 : secs);
}
std::string elapsed(const psProc& r, const psCtx& c) { return psElapsed(r.p.StartedAt, c.now); }
std::string fullStart(const psProc& r, const psCtx&) { return psFullStart(r.p.StartedAt); }
std::string startOfDay(const psProc& r, const psCtx&) { return psStartOfDay(r.p.StartedAt); }
std::string shortStart(const psProc& r, const psCtx& c) {
  return psShortStart(r.p.StartedAt, c.now);
}

template <const char* Text>
std::string fixed(const psProc&, const psCtx&) {
  return Text;
}
constexpr char kS[] = "S", kZeroTime[] = "00:00:00", kZero[] = "0", kUid[] = "1000",
               kZeroPct[] = "0.0", kOne[] = "1", kPri[] = "19", kDash[] = "-",
               kShortTime[] = "0:00";

constexpr std::array<colSpec, 47> kColumns = {{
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

const std::vector<psCol>& table() {
  static const std::vector<psCol> cols = [] {
    std::vector<psCol> out;
    for (const colSpec& s : kColumns)
      out.push_back({std::string(s.key), std::string(s.header), s.width, s.right, s.val});
    return out;
  }();
  return cols;
}

psCol col(std::string_view key) { return *psColumn(key); }

psCol col(std::string_view key, std::string_view header) {
  psCol c = col(key);
  c.header = std::string(header);
  return c;
}

}  // namespace

const psCol* psColumn(std::string_view key) {
  for (const psCol& c : table())
    if (c.key == key) return &c;
  return nullptr;
}

size_t psColumnCount() { return table().size(); }

std::vector<psCol> defaultCols(const psOpts& o) {
  if (o.bsdU) {
    psCol times = col("times", "TIME");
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

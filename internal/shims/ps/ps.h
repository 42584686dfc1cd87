// The ps emulation: options, rows built from the pane host's process table, and columns.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "panes/client.h"
#include "shims/stream.h"

namespace halvorn::shims {

// The ps emulation over the pane host's process table. `c` is null when the pane host cannot be
// reached: status 1 and no output. Stops the log's copy to standard error first.
int RunPs(panes::Client* c, std::span<const std::string> args, Output& out, Output& err);

// One row: the pane host's process and what ps shows of it.
struct PsProc {
  panes::Proc p;
  std::string args;  // normalised command line
  std::string comm;  // command name
  std::string tty;   // without "/dev/"; "?" for none
  std::string stat;
  int64_t pgid = 0;
  int64_t tpgid = -1;
  bool leader = false;
};

// What every column's value may need besides its row.
struct PsContext {
  base::SysTime now{};
  std::string user;
};

using PsValue = std::string (*)(const PsProc&, const PsContext&);

struct PsColumn {
  std::string key;
  std::string header;
  int width = 0;  // in characters
  bool right = false;
  PsValue val = nullptr;
};

struct PsOptions {
  bool all = false;
  std::optional<std::set<int64_t>> pids;
  std::optional<std::set<int64_t>> ppids;
  std::vector<std::string> ttys;
  std::set<std::string> cmds;
  std::vector<PsColumn> cols;
  bool noHeaders = false;
  bool full = false;
  bool bsd = false;
  bool bsdU = false;
};

// The error in ps's form: "error: " and the message, then the usage text.
base::Error psErr(std::string_view msg);
// The usage text that follows every ps error message.
extern const std::string_view kPsUsage;

base::Result<PsOptions> parsePsArgs(std::span<const std::string> args);
// Kinds "C" (command names), "p"/"q" (process ids), "ppid" (parent ids), "t" (terminals).
base::Status addList(PsOptions& o, std::string_view kind, std::string_view text);
base::Status addFormat(PsOptions& o, std::string_view text);

// The column a key names (lower case), or null.
const PsColumn* psColumn(std::string_view key);
// The number of keys the column table holds.
size_t psColumnCount();
std::vector<PsColumn> defaultCols(const PsOptions& o);

std::string exeOf(const panes::Proc& p);
std::string normArgs(std::string_view line, std::string_view name);
// The rows in output order, console hosts left out, groups and STAT worked out.
std::vector<PsProc> buildRows(const std::vector<panes::Proc>& table);

// The three renderings of a start time (the zero time point is unknown).
std::string psElapsed(base::SysTime start, base::SysTime now);
std::string psShortStart(base::SysTime start, base::SysTime now);
std::string psFullStart(base::SysTime start);
std::string psStartOfDay(base::SysTime start);

// The first `n` characters.
std::string psFirstChars(std::string_view s, size_t n);

// The line of `texts` laid out in `cols`, with its line end.
std::string writeRow(const std::vector<PsColumn>& cols, const std::vector<std::string>& texts);

bool ttyOfAWindow(panes::Client& c, const std::vector<std::string>& ttys);

}  // namespace halvorn::shims

#include <algorithm>
#include <chrono>

#include "base/env.h"
#include "logx/logx.h"
#include "shims/ps/ps.h"
#include "shims/system.h"

namespace halvorn::shims {
namespace {

bool oneOf(const std::vector<std::string>& ttys, std::string_view tty) {
  return std::find(ttys.begin(), ttys.end(), tty) != ttys.end();
}

bool selected(const PsOptions& o, const PsProc& r) {
  return (o.pids && o.pids->count(r.p.PID)) || (o.ppids && o.ppids->count(r.p.PPID)) ||
         o.cmds.count(r.comm) || oneOf(o.ttys, r.tty);
}

bool noSelector(const PsOptions& o) {
  return (!o.pids || o.pids->empty()) && o.ttys.empty() && o.cmds.empty() && !o.ppids;
}

std::vector<const PsProc*> selectRows(const PsOptions& o, const std::vector<PsProc>& rows) {
  std::vector<const PsProc*> out;
  if (o.all) {
    for (const PsProc& r : rows) out.push_back(&r);
  } else if (noSelector(o)) {
    std::string window = base::Getenv("TANDREL_WINDOW");
    for (const PsProc& r : rows)
      if (window.empty() || std::to_string(r.p.Window) == window) out.push_back(&r);
  } else {
    for (const PsProc& r : rows)
      if (selected(o, r)) out.push_back(&r);
  }
  return out;
}

}  // namespace

bool ttyOfAWindow(panes::Client& c, const std::vector<std::string>& ttys) {
  auto windows = c.List(true);
  if (!windows) return false;
  for (const panes::Window& w : *windows) {
    std::string_view tty = w.TTY;
    if (tty.starts_with("/dev/")) tty.remove_prefix(5);
    if (oneOf(ttys, tty)) return true;
  }
  return false;
}

int RunPs(panes::Client* c, std::span<const std::string> args, Output& out, Output& err) {
  logx::Quiet();
  auto opts = parsePsArgs(args);
  if (!opts) {
    (void)err.Write(opts.error().Message());
    return 1;
  }
  if (c == nullptr) return 1;
  auto table = c->ProcTable();
  if (!table) return 1;
  std::vector<PsProc> rows = buildRows(*table);
  std::vector<const PsProc*> chosen = selectRows(*opts, rows);

  if (!opts->ttys.empty() && chosen.empty()) {
    bool anyRow = std::any_of(rows.begin(), rows.end(),
                              [&](const PsProc& r) { return oneOf(opts->ttys, r.tty); });
    if (!anyRow && !ttyOfAWindow(*c, opts->ttys)) {
      (void)err.Write("error: TTY could not be found\n" + std::string(kPsUsage));
      return 1;
    }
  }

  std::vector<PsColumn> cols = opts->cols.empty() ? defaultCols(*opts) : opts->cols;
  PsContext ctx{std::chrono::system_clock::now(), userName()};
  std::string text;
  bool anyHeader = std::any_of(cols.begin(), cols.end(),
                               [](const PsColumn& col) { return !col.header.empty(); });
  std::vector<std::string> texts(cols.size());
  if (!opts->noHeaders && anyHeader) {
    for (size_t i = 0; i < cols.size(); ++i) texts[i] = cols[i].header;
    text += writeRow(cols, texts);
  }
  for (const PsProc* r : chosen) {
    for (size_t i = 0; i < cols.size(); ++i) texts[i] = cols[i].val(*r, ctx);
    text += writeRow(cols, texts);
  }
  if (!text.empty()) (void)out.Write(text);
  return chosen.empty() ? 1 : 0;
}

}  // namespace halvorn::shims

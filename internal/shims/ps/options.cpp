#include <algorithm>
#include <array>

#include "base/strings.h"
#include "base/utf8.h"
#include "shims/ps/ps.h"

namespace halvorn::shims {
namespace {

constexpr std::string_view kMissingValue = "list of process IDs must follow ";

constexpr std::array<std::string_view, 5> kGnuListOptions = {"pid", "quick-pid", "ppid", "tty",
                                                             "format"};
constexpr std::array<std::string_view, 11> kGnuIgnoredValues = {
    "sort", "width", "cols", "columns", "lines", "rows", "user", "User", "group", "Group", "sid"};
constexpr std::array<std::string_view, 7> kGnuIgnoredFlags = {
    "help", "info", "forest", "headers", "version", "deselect", "cumulative"};

constexpr std::string_view kSysvIgnored = "FHLMNPTZacdjlwxy";
constexpr std::string_view kSysvIgnoredValues = "GUgsu";
constexpr std::string_view kBsdIgnored = "HLSXcefjlmnsvw";

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool has(std::string_view letters, char c) { return letters.find(c) != std::string_view::npos; }

// Pieces of `text` separated by any of `seps`, none empty.
std::vector<std::string_view> items(std::string_view text, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of(seps, at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::span<const std::string> args) : args_(args) {}

  base::Result<PsOptions> run() {
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& a = args_[i_];
      base::Status st;
      if (a.starts_with("--")) {
        st = gnu(a);
      } else if (a.size() >= 2 && a[0] == '-') {
        st = sysv(a);
      } else {
        st = bsd(a);
      }
      if (!st) return base::Fail(st.error());
    }
    return std::move(o_);
  }

 private:
  // The argument after the current one, consumed; the error names the whole current one.
  base::Result<std::string> next() {
    if (i_ + 1 >= args_.size()) return base::Fail(psErr(std::string(kMissingValue) + args_[i_]));
    return args_[++i_];
  }

  base::Status gnu(const std::string& a) {
    std::string_view rest = std::string_view(a).substr(2);
    size_t eq = rest.find('=');
    std::string_view name = rest.substr(0, eq);
    bool takesValue = among(kGnuListOptions, name) || among(kGnuIgnoredValues, name);
    if (!takesValue) {
      if (name == "no-headers" || name == "no-heading") {
        o_.noHeaders = true;
        return {};
      }
      if (among(kGnuIgnoredFlags, name)) return {};
      return base::Fail(psErr("unknown gnu long option"));
    }
    std::string value;
    if (eq != std::string_view::npos) {
      value = std::string(rest.substr(eq + 1));
    } else {
      auto v = next();
      if (!v) return base::Fail(v.error());
      value = *v;
    }
    if (name == "pid") return addList(o_, "p", value);
    if (name == "quick-pid") return addList(o_, "q", value);
    if (name == "ppid") return addList(o_, "ppid", value);
    if (name == "tty") return addList(o_, "t", value);
    if (name == "format") return addFormat(o_, value);
    return {};
  }

  // The value of the letter at `at`: the rest of the argument, else the next argument.
  base::Result<std::string> attached(const std::string& a, size_t at) {
    if (at + 1 < a.size()) return a.substr(at + 1);
    return next();
  }

  base::Status sysv(const std::string& a) {
    for (size_t at = 1; at < a.size(); ++at) {
      char c = a[at];
      if (c == 'A' || c == 'e') {
        o_.all = true;
      } else if (c == 'f') {
        o_.full = true;
      } else if (has(kSysvIgnored, c)) {
      } else if (c == 'C' || c == 'p' || c == 'q' || c == 't') {
        auto v = attached(a, at);
        if (!v) return base::Fail(v.error());
        return addList(o_, std::string(1, c), *v);
      } else if (c == 'o' || c == 'O') {
        auto v = attached(a, at);
        if (!v) return base::Fail(v.error());
        return addFormat(o_, *v);
      } else if (has(kSysvIgnoredValues, c)) {
        auto v = attached(a, at);
        if (!v) return base::Fail(v.error());
        o_.all = true;
        return {};
      } else {
        return base::Fail(psErr("unsupported SysV option"));
      }
    }
    return {};
  }

  base::Status bsd(const std::string& a) {
    for (size_t at = 0; at < a.size(); ++at) {
      char c = a[at];
      base::Status st;
      if (c >= '0' && c <= '9') {
        return addList(o_, "p", std::string_view(a).substr(at));
      } else if (c == 'a' || c == 'x') {
        o_.all = o_.bsd = true;
      } else if (c == 'g' || c == 'r') {
        o_.bsd = true;
      } else if (c == 'h') {
        o_.noHeaders = true;
      } else if (c == 'u') {
        o_.bsdU = true;
      } else if (has(kBsdIgnored, c)) {
      } else if (c == 'o' || c == 'O' || c == 'p' || c == 'q' || c == 't') {
        auto v = next();
        if (!v) return base::Fail(v.error());
        st = c == 'o' || c == 'O' ? addFormat(o_, *v) : addList(o_, c == 't' ? "t" : "p", *v);
      } else {
        return base::Fail(psErr("unsupported option (BSD syntax)"));
      }
      if (!st) return st;
    }
    return {};
  }

  std::span<const std::string> args_;
  size_t i_ = 0;
  PsOptions o_;
};

}  // namespace

const std::string_view kPsUsage =
    "\n"
    "Usage:\n"
    " ps [options]\n"
    "\n"
    " Try 'ps --help <simple|list|output|threads|misc|all>'\n"
    "  or 'ps --help <s|l|o|t|m|a>'\n"
    " for additional help text.\n"
    "\n"
    "For more details see ps(1).\n";

base::Error psErr(std::string_view msg) {
  return base::Error("error: " + std::string(msg) + "\n" + std::string(kPsUsage));
}

base::Result<PsOptions> parsePsArgs(std::span<const std::string> args) {
  return Parser(args).run();
}

base::Status addList(PsOptions& o, std::string_view kind, std::string_view text) {
  for (std::string_view item : items(text, ", ")) {
    if (kind == "C") {
      o.cmds.emplace(item);
    } else if (kind == "p" || kind == "q" || kind == "ppid") {
      auto n = base::ParseInt(item);
      if (!n || *n < 0) return base::Fail(psErr("process ID list syntax error"));
      auto& set = kind == "ppid" ? o.ppids : o.pids;
      if (!set) set.emplace();
      set->insert(*n);
    } else if (kind == "t") {
      if (item.starts_with("/dev/")) item.remove_prefix(5);
      o.ttys.emplace_back(item);
    }
  }
  // A selector that was given stays given, even when its list was empty.
  if ((kind == "p" || kind == "q") && !o.pids) o.pids.emplace();
  if (kind == "ppid" && !o.ppids) o.ppids.emplace();
  return {};
}

base::Status addFormat(PsOptions& o, std::string_view text) {
  for (std::string_view item : items(text, ", \t")) {
    size_t eq = item.find('=');
    std::string_view key = item.substr(0, eq);
    std::string lower = base::ToLowerASCII(key);
    const PsColumn* col = psColumn(lower);
    if (col == nullptr) {
      return base::Fail(
          psErr("unknown user-defined format specifier \"" + std::string(key) + "\""));
    }
    PsColumn c = *col;
    c.key = lower;
    if (eq != std::string_view::npos) {
      c.header = std::string(item.substr(eq + 1));
      c.width = std::max(c.width, static_cast<int>(base::RuneCount(c.header)));
    }
    o.cols.push_back(std::move(c));
  }
  return {};
}

}  // namespace halvorn::shims

#include "run.h"

#include "base/stdio.h"
#include "base/strings.h"
#include "paths/paths.h"

namespace halvorn {

const std::string_view kUsageText =
    "usage: tandrel-halvorn <command>\n"
    "  serve               run the daemon\n"
    "  panehost            run the pane host\n"
    "  attach <window>     a terminal on a window (C-b d detaches)\n"
    "  ctl <verb> [json]   one control request (status, signin, servers, \u2026)\n"
    "  claude [args\u2026]      start Claude here as a hosted session and attach\n"
    "  version\n";

void usage() { base::WriteStderr(kUsageText); }

std::string ExecutableRoleName(std::string_view path) {
  std::string name = paths::Base(path, paths::Style::kWindows);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return base::ToLowerASCII(name);
}

namespace {

const Role* find(std::span<const Role> table, std::string_view name) {
  for (const Role& r : table) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

}  // namespace

Selection Select(const std::vector<std::string>& commandLine) {
  Args all(commandLine);
  if (all.empty()) return {};
  if (const Role* r = find(NameRoles(), ExecutableRoleName(all[0]))) return {r, all.subspan(1)};
  if (all.size() < 2) return {};
  return {find(ArgumentRoles(), all[1]), all.subspan(2)};
}

int run(const std::vector<std::string>& commandLine) {
  Selection s = Select(commandLine);
  if (!s.role) {
    usage();
    return 2;
  }
  return s.role->run(s.args);
}

}  // namespace halvorn

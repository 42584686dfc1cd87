#include "winutil/shell/shell.h"

#include "base/cmdline.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace halvorn::winutil {

std::string StripControl(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    base::Rune r = base::DecodeRune(text);
    text.remove_prefix(r.size);
    if (r.value < 0x20 || (r.value >= 0x7f && r.value < 0xa0)) continue;
    base::AppendRune(out, r.value);
  }
  return out;
}

std::vector<std::string> TerminalArgv(std::string_view terminal, std::string_view title,
                                      const std::vector<std::string>& argv) {
  std::vector<std::string> out{terminal.empty() ? "x-terminal-emulator" : std::string(terminal),
                               "-T", StripControl(title), "-e"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::string WindowsTerminalArgs(std::string_view title, const std::vector<std::string>& argv) {
  auto escaped = [](std::string_view s) { return base::ReplaceAll(s, ";", "\\;"); };
  std::vector<std::string> args{"--title", escaped(StripControl(title)), "--"};
  for (const auto& a : argv) args.push_back(escaped(a));
  return base::WindowsCommandLine(args);
}

}  // namespace halvorn::winutil

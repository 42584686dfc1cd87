// The tray program's command line: which of its four modes a start is.
#pragma once

#include <string>
#include <vector>

namespace halvorn::tray {

enum class ModeKind { Link, Preview, Shot, Tray };

struct Mode {
  ModeKind Kind = ModeKind::Tray;
  std::string First;   // the link, the page, or the screenshot's kind
  std::string Second;  // the preview's or screenshot's output file
};

// `args` without the program's name, tested in order: a first argument beginning with
// "tandrel-agent-host:" in any case is a link; "--preview PAGE OUT" and "--shot KIND FILE" need
// all three (later arguments ignored); everything else runs the tray.
Mode ChooseMode(const std::vector<std::string>& args);

}  // namespace halvorn::tray

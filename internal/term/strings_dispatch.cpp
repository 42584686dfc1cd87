#include "term/emulator.h"
#include "term/folder.h"

namespace halvorn::term {

namespace {

// OS commands that are colour queries when their text holds "?": only a real terminal can
// answer them, so they never reach the clients.
bool ColourQuery(std::string_view command, std::string_view rest) {
  static constexpr std::string_view kQueries[] = {
      "4",  "5",  "10", "11", "12",  "13",  "14",  "15",
      "16", "17", "19", "21", "104", "110", "111", "112",
  };
  if (rest.find('?') == std::string_view::npos) return false;
  for (std::string_view q : kQueries) {
    if (command == q) return true;
  }
  return false;
}

// OS command 52 with "?" as its data asks for the clipboard.
bool ClipboardQuery(std::string_view command, std::string_view rest) {
  if (command != "52") return false;
  std::size_t semi = rest.find(';');
  return semi != std::string_view::npos && rest.substr(semi + 1) == "?";
}

// A graphics-protocol application command whose control data holds the action "a=q" is a
// support query.
bool GraphicsQuery(std::string_view payload) {
  if (payload.empty() || payload[0] != 'G') return false;
  std::string_view control = payload.substr(1, payload.find(';') - 1);
  while (!control.empty()) {
    std::size_t comma = control.find(',');
    if (control.substr(0, comma) == "a=q") return true;
    if (comma == std::string_view::npos) break;
    control.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool Emulator::OscDispatch(std::string_view payload) {
  std::size_t semi = payload.find(';');
  std::string_view command = payload.substr(0, semi);
  std::string_view rest =
      semi == std::string_view::npos ? std::string_view() : payload.substr(semi + 1);
  if (command == "0" || command == "2") {
    title = CleanTitle(rest);
  } else if (command == "7") {
    if (auto folder = Osc7Path(rest, LocalPathStyle(), LocalHostName())) cwd = std::move(*folder);
  }
  return !ColourQuery(command, rest) && !ClipboardQuery(command, rest);
}

bool Emulator::StringDispatch(unsigned char type, std::string_view payload) {
  if (type == 'P' && (payload.starts_with("+q") || payload.starts_with("$q"))) return false;
  if (type == '_' && GraphicsQuery(payload)) return false;
  return true;
}

}  // namespace halvorn::term

#include "sessions/titles.h"

#include "base/utf8.h"
#include "sessions/pathname.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {
namespace {

// Longer titles are cut to kTitleKeep characters and an ellipsis, kTitleLimit in all.
constexpr size_t kTitleLimit = 60;
constexpr size_t kTitleKeep = 57;

}  // namespace

std::string DefaultTitle(std::string_view tool, std::string_view folder) {
  std::string title(tool);
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = char(title[0] - 'a' + 'A');
  const vpath::Mapper& m = vpath::Default();
  std::string element;
  if (auto real = m.ToReal(folder)) {
    element = lastElement(*real, m.Windows ? "\\/" : "/");
  } else {
    element = lastElement(folder, "/");
  }
  if (element.empty() || element == "." || element == "/" || element == "\\") return title;
  return title + " in " + element;
}

std::string Title(std::string_view message, std::string_view tool, std::string_view folder) {
  std::string_view line = message.substr(0, message.find('\n'));
  line = base::TrimUnicodeSpace(line);
  if (line.empty()) return DefaultTitle(tool, folder);
  if (base::RuneCount(line) <= kTitleLimit) return std::string(line);
  return base::FirstRunes(line, kTitleKeep) + "…";
}

}  // namespace halvorn::sessions

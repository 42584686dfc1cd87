// Splitting an installer's output into progress lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace halvorn::agents {

// Installers redraw progress with a bare "\r", so "\r" and "\n" each end a line. A line longer
// than this ends the splitting; what follows is read and dropped, so the installer never
// blocks on a full pipe.
inline constexpr std::size_t kMaxInstallerLine = 1u << 20;

// Feeds bytes in, hands out each non-empty line with terminal control sequences removed and
// white space trimmed.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string)> emit) : emit_(std::move(emit)) {}

  void Feed(std::string_view bytes);
  // The last piece, when the output did not end with a line end.
  void Finish();
  bool Overflowed() const { return overflowed_; }

 private:
  void emit(std::string_view line);

  std::function<void(std::string)> emit_;
  std::string pending_;
  bool overflowed_ = false;
};

// A line without its "ESC [ ... letter" sequences, white space trimmed.
std::string cleanLine(std::string_view line);

}  // namespace halvorn::agents

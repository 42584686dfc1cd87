// Arbitrary bytes, sizes and resizes through the emulator: no crash, the cursor always in the
// screen, the rows fitted to the size, and memory bounded by the size and scrollback limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "term/emulator.h"
#include "term/render.h"

namespace {

using halvorn::term::Emulator;
using halvorn::term::Model;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckModel(const Model& m) {
  Check(m.cols >= 1 && m.rows >= 1);
  Check(m.cx >= 0 && m.cx < m.cols);
  Check(m.cy >= 0 && m.cy < m.rows);
  Check(m.top >= 0 && m.top <= m.bot && m.bot < m.rows);
  Check(m.lines.Size() == m.rows);
  Check(!m.alt || m.mainLines.Size() == m.rows);
  Check(m.tabs.size() == static_cast<std::size_t>(m.cols));
  for (int y = 0; y < m.rows; ++y) Check(m.lines[y].Length() <= m.cols);
  std::size_t hist = static_cast<std::size_t>(m.histMax);
  Check(m.history.Size() <= hist + hist / 8 + 16);
  Check(m.combs.size() <= halvorn::term::kMaxClusters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first three bytes choose the size and the scrollback limit.
  Emulator e(1 + data[0] % 120, 1 + data[1] % 60, data[2] % 64);
  std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  // 0xFE followed by two bytes resizes; everything in between is program output.
  while (!rest.empty()) {
    std::size_t cut = rest.find('\xfe');
    e.parser.Write(rest.substr(0, cut));
    CheckModel(e.model);
    if (cut == std::string_view::npos || cut + 2 >= rest.size()) break;
    e.model.Resize(static_cast<unsigned char>(rest[cut + 1]) % 130,
                   static_cast<unsigned char>(rest[cut + 2]) % 70);
    CheckModel(e.model);
    rest.remove_prefix(cut + 3);
  }
  halvorn::term::CaptureOptions opts;
  opts.StartHistory = true;
  opts.Escapes = true;
  (void)halvorn::term::CaptureText(e.model, opts);
  // A repaint fed into a fresh emulator of the same size leaves it in bounds too.
  Emulator copy(e.model.cols, e.model.rows, 0);
  copy.parser.Write(halvorn::term::RepaintBytes(e.model));
  CheckModel(copy.model);
  return 0;
}

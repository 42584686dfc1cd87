// Helpers for the emulator's tests: a fed emulator and its screen as rows of text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "term/emulator.h"
#include "term/render.h"

namespace halvorn::term::testing_util {

// The visible rows, trailing spaces removed, joined with "|".
inline std::string Picture(const Model& m) {
  std::string text = ScreenText(m);
  for (char& c : text) {
    if (c == '\n') c = '|';
  }
  return text;
}

struct Fed {
  Fed(int cols, int rows, int histMax, std::string_view input) : e(cols, rows, histMax) {
    e.parser.Write(input);
  }
  Emulator e;
  Model& m() { return e.model; }
};

}  // namespace halvorn::term::testing_util

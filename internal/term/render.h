// Reading the model back: capture text, screen text and the repaint byte stream.
#pragma once

#include <string>

#include "term/model.h"
#include "term/term.h"

namespace halvorn::term {

std::string CaptureText(const Model& m, const CaptureOptions& opts);
std::string ScreenText(const Model& m);
std::string RepaintBytes(const Model& m);

}  // namespace halvorn::term

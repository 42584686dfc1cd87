// The preview mode's page script: canned answers in place of the bridge, so that a page renders
// in any browser without the program.
#pragma once

#include <string_view>

namespace halvorn::tray {

// A script element that replaces the twelve bridge functions: halvornRequest answers from a
// table by method and path (a copy of the entry with status 200; anything else 200 and {}),
// halvornPaste "", halvornStartAtLogin true, the rest null. Its assignments are plain ones, so a
// bridge that is already read-only (a test's) stays in place.
std::string_view previewScript();

}  // namespace halvorn::tray

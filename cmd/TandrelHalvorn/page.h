// Page assembly: a page of the embedded file set joined with the style sheet, the icon table,
// the environment object and the shared script. Platform-neutral and pure.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::tray {

// Files by their path under web/ ("flyout.html", "svg/mark.svg") to their bytes.
using FileSet = std::map<std::string, std::string, std::less<>>;

// The web/ folder as the build embedded it.
const FileSet& WebFiles();

// What the environment object tells the page.
struct PageEnv {
  bool Backdrop = false;
  bool Dark = false;
};

// The page `page` of `files` with its first "<!--STYLE-->" replaced by the style sheet and its
// first "<!--SCRIPT-->" by window.SVG, window.ENV, the shared script and `previewScript`. A
// missing page fails with "open web/PAGE: file does not exist"; a missing style sheet or shared
// script leaves that part empty.
base::Result<std::string> RenderPage(const FileSet& files, std::string_view page,
                                     const PageEnv& env, std::string_view previewScript = {});

}  // namespace halvorn::tray

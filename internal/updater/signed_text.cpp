#include "base/strings.h"
#include "updater/updater.h"

namespace halvorn::updater {

std::string SignedText(std::string_view version, std::string_view sha256) {
  std::string text = "tandrel-halvorn-update version=";
  text += version;
  text += " sha256=";
  text += base::ToLowerASCII(sha256);
  text += '\n';
  return text;
}

}  // namespace halvorn::updater

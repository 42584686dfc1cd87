#include <re2/re2.h>

#include "shims/python/python.h"

namespace halvorn::shims {
namespace {

// The one-liner as a pattern: blanks between tokens, statements apart by ";" or a line end.
std::string quoteOneLinerPattern() {
  const std::string b = "[ \\t]*";
  const std::string sep = b + "(?:;|\\r?\\n)" + b;
  const std::string parse = "urllib" + b + "\\." + b + "parse";
  const std::string imports = "import[ \\t]+(?:sys" + b + "," + b + parse + "|" + parse + b + "," +
                              b + "sys|sys" + sep + "import[ \\t]+" + parse + "|" + parse + sep +
                              "import[ \\t]+sys)";
  const std::string call = "print" + b + "\\(" + b + parse + b + "\\." + b + "quote" + b + "\\(" +
                           b + "sys" + b + "\\." + b + "argv" + b + "\\[" + b + "1" + b + "\\]" +
                           b + "," + b + "safe" + b + "=" + b + "(?:''|\"\")" + b + "\\)" + b +
                           "\\)";
  return imports + sep + call;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kSpace) - a + 1);
}

}  // namespace

bool isTranscriptReader(std::string_view script) {
  return script.find("def line_start(") != std::string_view::npos &&
         script.find("def whole_end(") != std::string_view::npos &&
         script.find(R"(sys.stdout.write('%d\n%d\n%d\n')") != std::string_view::npos;
}

bool isQuoteOneLiner(std::string_view script) {
  static const RE2 pattern(quoteOneLinerPattern());
  return RE2::FullMatch(trim(script), pattern);
}

}  // namespace halvorn::shims

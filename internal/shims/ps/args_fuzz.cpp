// ps command lines of NUL-separated words through the option parser (addList and addFormat
// included), then each column of every selected row laid out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shims/fuzzwords.h"
#include "shims/ps/ps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  std::vector<std::string> words = fuzzWords(data, size);
  auto o = parsePsArgs(words);
  if (!o) return 0;
  std::vector<PsColumn> cols = o->cols.empty() ? defaultCols(*o) : o->cols;
  PsProc r;
  r.comm = words.front();
  r.args = words.back();
  PsContext ctx;
  std::vector<std::string> texts;
  for (const PsColumn& c : cols) texts.push_back(c.val(r, ctx));
  (void)writeRow(cols, texts);
  return 0;
}

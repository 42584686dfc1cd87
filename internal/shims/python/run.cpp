#include <unistd.h>

#include "base/strings.h"
#include "shims/python/python.h"
#include "transcripts/transcripts.h"
#include "vpath/vpath.h"

namespace halvorn::shims {
namespace {

// The reader's call: "-" (the script on standard input) and five arguments.
constexpr size_t kReaderArgs = 6;

std::string realPath(const std::string& p) {
  if (p.empty()) return p;
  auto real = vpath::Default().ToReal(p);
  return real ? *real : p;
}

// Up to `limit` bytes of the input; fewer only at its end or on a read error.
std::string readUpTo(Input& in, size_t limit) {
  std::string data(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    auto n = in.Read(std::span<char>(data.data() + got, limit - got));
    if (!n || *n == 0) break;
    got += *n;
  }
  data.resize(got);
  return data;
}

}  // namespace

int transcriptReader(std::span<const std::string> args, Output& out) {
  if (args.size() < 5) return 1;
  auto offset = base::ParseInt(args[2]);
  auto budget = base::ParseInt(args[3]);
  if (!offset || !budget) return 1;
  transcripts::Chunk c =
      transcripts::Read(realPath(args[0]), realPath(args[1]), *offset, *budget, args[4]);
  if (!c.OK) return 0;
  std::string text = std::to_string(c.Size) + "\n" + std::to_string(c.Start) + "\n" +
                     std::to_string(c.End) + "\n" + c.Data;
  return out.Write(text) ? 0 : 1;
}

int RunPython(std::span<const std::string> args, int in, int out, int err) {
  PythonStdio io{in, out, err};
  if (args.size() >= kReaderArgs && args[0] == "-") {
    FdInput input(in);
    std::string script = readUpTo(input, kScriptPeekBytes);
    if (isTranscriptReader(script)) {
      FdOutput output(out);
      return transcriptReader(args.subspan(1, 5), output);
    }
    return realPython(args, io, script);
  }
  if (args.size() == 3 && args[0] == "-c" && isQuoteOneLiner(args[1])) {
    FdOutput output(out);
    return output.Write(transcripts::GrokEncode(args[2]) + "\n") ? 0 : 1;
  }
  return realPython(args, io, std::nullopt);
}

}  // namespace halvorn::shims

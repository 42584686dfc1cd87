#include "transcripts_locate.h"

#include <cstdio>
#include <string_view>

#include "base/strings.h"
#include "transcripts/locate.h"

namespace halvorn::drivers {
namespace {

int fail(const char* usage) {
  std::fprintf(stderr, "usage: transcripts-drive %s\n", usage);
  return 2;
}

void printLine(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int locateCommand(const std::vector<std::string>& args) {
  constexpr const char* kUsage = "locate TOOL CWD PINNED ID FLOOR";
  if (args.size() != 5) return fail(kUsage);
  auto floor = base::ParseInt(args[4]);
  if (!floor || *floor < 0) return fail(kUsage);
  base::SysTime at = base::SysTime{} + std::chrono::seconds(*floor);
  transcripts::Located got = transcripts::Locate(args[0], args[1], args[2], args[3], at);
  printLine(got.Path);
  printLine(got.Gone ? "true" : "false");
  return 0;
}

int encodeCommand(const std::vector<std::string>& args) {
  constexpr const char* kUsage = "encode claude|grok|kimislug|kimikey|omp TEXT";
  if (args.size() != 2) return fail(kUsage);
  const std::string& kind = args[0];
  const std::string& text = args[1];
  if (kind == "claude") {
    printLine(transcripts::ClaudeDir(text));
  } else if (kind == "grok") {
    printLine(transcripts::GrokEncode(text));
  } else if (kind == "kimislug") {
    printLine(transcripts::KimiSlug(text));
  } else if (kind == "kimikey") {
    printLine(transcripts::KimiKey(text));
  } else if (kind == "omp") {
    printLine(transcripts::OmpDir(text));
  } else {
    return fail(kUsage);
  }
  return 0;
}

}  // namespace halvorn::drivers

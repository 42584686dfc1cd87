// The python look-alike: two helper scripts answered natively, everything else handed to the
// real interpreter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shims/stream.h"

namespace halvorn::shims {

// Runs on the given file descriptors (the process's standard streams), which the real
// interpreter inherits. The caller has stopped the log's copy to standard error.
int RunPython(std::span<const std::string> args, int in, int out, int err);

// Standard input is read this far to look for the transcript reader.
inline constexpr size_t kScriptPeekBytes = size_t{1} << 20;

// The three file descriptors the interpreter inherits.
struct PythonStdio {
  int in = 0;
  int out = 1;
  int err = 2;
};

// A file's identity, whatever path names it.
struct FileID {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileID&) const = default;
};

bool isTranscriptReader(std::string_view script);
// The URL-quoting one-liner: imports of sys and urllib.parse, then the print of
// urllib.parse.quote(sys.argv[1],safe='') (or safe=""), blanks allowed between tokens.
bool isQuoteOneLiner(std::string_view script);

// Arguments: path, known path, offset, budget, mode.
int transcriptReader(std::span<const std::string> args, Output& out);

// The first regular executable "python3", then "python", in the absolute entries of `pathList`
// whose identity is none of `skip`.
std::optional<std::string> findPython(std::string_view pathList, const std::vector<FileID>& skip);
// The running program and every file in the data folder's bin.
std::vector<FileID> ownCopies();

// Runs the interpreter found on PATH with `args` and the streams of `io`; with `prefix`, its
// standard input is those bytes followed by the rest of `io.in`. Returns its exit status,
// 128 plus the signal that ended it, or 127 when none can be started.
int realPython(std::span<const std::string> args, const PythonStdio& io,
               const std::optional<std::string>& prefix);

}  // namespace halvorn::shims

// What the one-shot runner shared by every platform needs from each platform's file, and what
// it offers them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostexec/runner.h"

namespace halvorn::hostexec {

// The program's argument vector: its path, then its arguments.
std::vector<std::string> procArgv(const ProcSpec& spec);

// A run's pipes: output and errors always, input only when there are bytes to feed.
template <typename Pipe>
struct ProcPipes {
  Pipe out, err;
  std::optional<Pipe> in;

  // Drops this process's copies of the child's ends once the child holds its own.
  void closeChildEnds() {
    out.write.Reset();
    err.write.Reset();
    if (in) in->read.Reset();
  }
};

template <typename Pipe>
base::Result<ProcPipes<Pipe>> makePipes(const ProcSpec& spec, base::Result<Pipe> (*make)()) {
  auto out = make();
  auto err = make();
  if (!out || !err) return base::Fail(out ? err.error() : out.error());
  ProcPipes<Pipe> pipes{std::move(*out), std::move(*err), std::nullopt};
  if (spec.stdinBytes && !spec.stdinBytes->empty()) {
    auto in = make();
    if (!in) return base::Fail(in.error());
    pipes.in = std::move(*in);
  }
  return pipes;
}

// What a run answers when its program could not be started.
ProcResult startFailure(const std::string& path, const base::Error& e);

// How long a run waits for its program before the tree is killed: the spec's timeout, 30 s when
// that is not above 0, never less than kMinimumWait.
Duration runWait(const ProcSpec& spec);

// A run's answer. `status` is the program's end (or the failure to learn it) when the output
// was complete and the end known within the wait and, after a time-out, kKillGrace more; null
// when the run gave up on it. The output is what was captured by then.
ProcResult runResult(const std::optional<base::Result<int>>& status, bool timedOut, std::string out,
                     std::string err);

}  // namespace halvorn::hostexec

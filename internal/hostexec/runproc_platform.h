// What the one-shot runner shared by every platform needs from each platform's file, and what
// it offers them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostexec/runner.h"

namespace halvorn::hostexec {

// A started program: waiting for it, and ending its whole tree.
class Started {
 public:
  virtual ~Started() = default;
  // Blocks until the program ends: its exit code (on POSIX -1 after a death by signal).
  virtual base::Result<int> wait() = 0;
  // Ends every process of the tree now; wait() then returns soon.
  virtual void kill() = 0;
  // Ends what is left of the tree and releases it; safe beside a wait() in progress.
  virtual void close() = 0;
};

// The run's exit code for a job's: on POSIX a death by signal (-N) reads -1.
int runExitCode(int jobCode);

// The program's argument vector: its path, then its arguments.
std::vector<std::string> procArgv(const ProcSpec& spec);

// Starts the program in a job, its standard streams on the given C runtime descriptors: the
// started job, null when no job could be made (the caller then starts it without one), or the
// start's error.
base::Result<std::unique_ptr<Started>> startInJob(const ProcSpec& spec,
                                                  const std::vector<std::string>& argv, int in,
                                                  int out, int err);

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

// Waits for `proc` within the spec's timeout on a worker thread that first runs `collect`
// (reading the output until its pipes close). Past the timeout the tree is killed and given
// kKillGrace to end; `release(ended)` then unblocks what `collect` may still wait on, before
// the tree is closed. The result takes `out` and `err`, which `collect` filled.
ProcResult superviseProc(const ProcSpec& spec, Started& proc, const std::function<void()>& collect,
                         const std::function<void(bool ended)>& release, std::string& out,
                         std::string& err);

}  // namespace halvorn::hostexec

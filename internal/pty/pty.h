// Programs on pseudo terminals: one program per terminal, inside a job that ends its whole
// process tree, exposed as a byte stream of terminal output and typed input.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/stream.h"
#include "base/timefmt.h"

namespace halvorn::pty {

// What writes and resizes fail with once the terminal is closed.
extern const base::Error ErrFileClosed;  // "file already closed"

// Largest size in either dimension.
inline constexpr int64_t kMaxSize = 32767;

// Descriptors a reader watches beside the terminal while it waits for output: POSIX
// descriptors; Windows terminals take none.
class Watch {
 public:
  virtual ~Watch() = default;
  // Appends the descriptors to watch for reading now.
  virtual void Handles(std::vector<int>& out) = 0;
  // On the reading thread: the watched descriptors that are readable, hung up or failed.
  virtual void Ready(std::span<const int> ready) = 0;
};

// A base::Reader of the program's output, not a base::Stream: Close ends the program's tree.
class Process : public base::Reader {
 public:
  // One read of the program's output; 0 at the end of the stream (the program and everything
  // holding its terminal are gone, or the terminal was closed).
  base::Result<size_t> Read(std::span<char> buf) override = 0;
  // Read, except that once no output has come for `after`, `idle` runs (once) before the
  // wait goes on: the reader's chance to do deferred work while the program is quiet. While
  // it waits, and between reads of a stream of output, `watch` (when not null) hears about
  // its descriptors being ready.
  virtual base::Result<size_t> Read(std::span<char> buf, std::chrono::milliseconds after,
                                    const std::function<void()>& idle, Watch* watch) = 0;
  // Writes every byte as typed input.
  virtual base::Result<size_t> Write(std::string_view data) = 0;
  // Writes what the terminal takes now, without waiting: 0 when it takes nothing.
  virtual base::Result<size_t> TryWrite(std::string_view data) = 0;
  // A size of 0 or less means 80 columns or 24 rows; each side is capped at kMaxSize.
  virtual base::Status Resize(int64_t cols, int64_t rows) = 0;
  // Waits for the program to end; its exit code (a death by signal N reads -N).
  virtual int64_t Wait() = 0;
  // Closed when the program has ended.
  virtual base::Signal Done() = 0;
  // Ends the program's whole tree.
  virtual base::Status Kill() = 0;
  // The processes of the program's tree that are running.
  virtual std::vector<int64_t> Pids() = 0;
  // Releases the terminal and ends what is left of the tree. Returns at once; later calls do
  // nothing.
  virtual base::Status Close() = 0;
  virtual int64_t Pid() const = 0;
  virtual base::SysTime StartedAt() const = 0;
};

// Starts a program: from `cmdline` when it is not empty (split into words as a command line
// is, then its first word looked up), else from `argv`. A null `env` inherits this process's
// environment; an empty `dir` stays in this process's folder.
base::Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& argv,
                                             const std::string& cmdline,
                                             const std::optional<std::vector<std::string>>& env,
                                             const std::string& dir, int64_t cols, int64_t rows);

// The program file for `name`. A bare name is looked up on PATH only, never in `dir`, so a
// folder cannot put its own program in place of one the caller meant; a name with a "/" is
// taken relative to `dir` when it is not absolute.
base::Result<std::string> LookPath(const std::string& name, const std::vector<std::string>& env,
                                   const std::string& dir);

// The words of a command line under the usual rules: blanks and tabs separate words, double
// quotes group, backslashes escape a double quote only, a run of 2n backslashes before a quote
// is n backslashes.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The value of `name` in an environment list (the last entry wins), or null.
std::optional<std::string> EnvValue(const std::vector<std::string>& env, std::string_view name);

// The environment handed to a program: empty entries and those holding NUL dropped, a name
// given twice kept only at its last place, TERM added when missing.
std::vector<std::string> ProgramEnv(const std::vector<std::string>& env);

}  // namespace halvorn::pty

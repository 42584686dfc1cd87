// Jobs: a started command together with every process it starts, ended as one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace halvorn::winutil {

// Job::Start failed before the program could be started: no job could be made.
extern const base::Error ErrNoJob;

// What to start inside a job. Everything is prepared before any process is created.
struct Command {
  std::string Path{};                             // the program file, already looked up
  std::vector<std::string> Argv{};                // Argv[0] is what the program sees as its name
  std::optional<std::vector<std::string>> Env{};  // "NAME=value"; null: this process's own
  std::string Dir{};                              // empty: this process's current folder
  // Descriptors for the program's standard streams (C runtime descriptors on Windows); -1 gives
  // the null device.
  int Stdin = -1;
  int Stdout = -1;
  int Stderr = -1;
  // The program leads a session of its own, with Stdin as its controlling terminal (POSIX only:
  // a Windows program has no controlling terminal).
  bool TerminalSession = false;
};

// A job ends its whole process tree when closed or killed, processes that left their session
// or process group included. On Linux a small keeper process holds the tree: it is a child
// subreaper, starts the program, and kills every descendant when asked or when its link to
// the owner closes, so also when the owner itself dies. On Windows it is a job object that
// kills what it holds when its last handle closes; the program is put in it before its first
// instruction runs, so nothing it starts can escape.
//
// One task waits (Wait, TryWait); Kill, Pids and Close may be called from any task.
class Job {
 public:
  ~Job();  // Close()
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Starts the command in a fresh job. A program that cannot be started gives the system's
  // error, e.g. "fork/exec /bin/nope: no such file or directory"; a job that cannot be made
  // gives an error that Is(ErrNoJob).
  static base::Result<std::unique_ptr<Job>> Start(const Command& cmd);

  // The program's process id.
  int64_t Pid() const { return pid_; }

  // Waits for the program to end and returns its exit code (a death by signal N reads -N; on
  // Windows the 32-bit exit status read as a signed number).
  base::Result<int> Wait();
  // The same, but when `ctx` ends first the whole tree is killed and the context's error
  // returned.
  base::Result<int> Wait(const base::Context& ctx);

  // Wait without waiting: the exit code once the program has ended, else null.
  base::Result<std::optional<int>> TryWait();
  // For an owner that waits on the job beside other things: on POSIX a descriptor that turns
  // readable when TryWait may have news, on Windows the program's process handle, signalled
  // when it ends. Valid until the job is destroyed.
  intptr_t WaitHandle() const;

  // Ends every process in the job; the program's exit code then reads -9 (1 on Windows). A job
  // whose tree has ended entirely has nothing left to end, which is success.
  base::Status Kill();

  // The ids of the processes in the job that are still running (the keeper not included).
  std::vector<int64_t> Pids() const;

  // Ends what is left in the job and releases it. Later calls do nothing.
  base::Status Close();

 private:
  // What holds the tree: the keeper and the link to it on POSIX; the job object and the
  // program's process on Windows.
  struct Native;
  Job(std::unique_ptr<Native> native, int64_t pid);
  base::Status sendByte(char c);
  base::Result<int> wait(const base::Context* ctx);
  // One wait of at most `ms` (-1: no limit) for the program's end: its exit code, else none.
  base::Result<std::optional<int>> exitWithin(int ms);

  const std::unique_ptr<Native> native_;
  const int64_t pid_;
  std::mutex waitMu_;  // guards exitCode_: one waiter at a time takes the exit
  std::optional<int> exitCode_;
  // Guards closed_, and keeps Close from ending the keeper's link (POSIX) or the job object
  // (Windows) while Kill, or Pids on Windows, uses it.
  mutable std::mutex closeMu_;
  bool closed_ = false;
};

// Ids of every living descendant of `pid`, by a scan of the system's process list.
std::vector<int64_t> Descendants(int64_t pid);

}  // namespace halvorn::winutil

#include "logx/logx.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "base/stdio.h"
#include "logx/file.h"
#include "paths/paths.h"

namespace halvorn::logx {
namespace {

struct State {
  // Guards quiet and file, and keeps entries whole: one goes to standard error and the file at a
  // time.
  std::mutex mu;
  bool quiet = false;
  std::unique_ptr<File> file;  // made at the first entry
};

State& state() {
  static State* s = new State;  // never destroyed: threads may log during exit
  return *s;
}

void writeStderr(std::string_view entry) { base::WriteStderr(entry); }

}  // namespace

std::string FormatEntry(base::SysTime t, std::string_view message) {
  std::string entry = base::FormatLogStamp(t);
  entry += ' ';
  entry += message;
  entry += '\n';
  return entry;
}

void Print(std::string_view message) noexcept {
  try {
    std::string entry = FormatEntry(std::chrono::system_clock::now(), message);
    State& s = state();
    std::lock_guard lock(s.mu);
    if (!s.quiet) writeStderr(entry);
    if (!s.file) s.file = std::make_unique<File>(paths::LogFile());
    s.file->Append(entry);
  } catch (...) {
    // Out of memory while logging: the entry is lost, the caller carries on.
  }
}

void Quiet() noexcept {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.quiet = true;
}

}  // namespace halvorn::logx

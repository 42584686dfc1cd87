#include <windows.h>

#include <stdexcept>

#include "base/childserver_test.h"
#include "base/cmdline.h"
#include "base/win32.h"

namespace halvorn::base {

struct ChildServer::Native {
  Handle process;
  Handle stdinPipe;
};

ChildServer::ChildServer(const std::vector<std::string>& argv, const std::string& what)
    : native_(std::make_unique<Native>()) {
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, nullptr, 0)) throw std::runtime_error("pipe failed");
  Handle childIn(inRead);
  native_->stdinPipe.Reset(inWrite);
  if (!CreatePipe(&outRead, &outWrite, nullptr, 0)) throw std::runtime_error("pipe failed");
  Handle output(outRead);
  Handle childOut(outWrite);
  ProcessStart start;
  start.Path = argv.at(0);
  start.CommandLine = WindowsCommandLine(argv);
  start.Stdin = childIn.Get();
  start.Stdout = childOut.Get();
  start.Stderr = GetStdHandle(STD_ERROR_HANDLE);
  auto started = StartProcess(start);
  if (!started) throw std::runtime_error("cannot start " + what + ": " + started.error().Message());
  native_->process = std::move(started->Process);
  pid_ = static_cast<int>(started->Pid);
  // The child holds its own copies: once its end closes here, its exit ends the read below.
  childIn.Reset();
  childOut.Reset();
  char c;
  DWORD n = 0;
  while (ReadFile(output.Get(), &c, 1, &n, nullptr) && n == 1 && c != '\n') line_ += c;
  // A Windows program's C runtime ends its lines with CR LF.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
}

ChildServer::~ChildServer() {
  native_->stdinPipe.Reset();
  HANDLE process = native_->process.Get();
  if (WaitForSingleObject(process, static_cast<DWORD>(kStopWait.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
  }
}

}  // namespace halvorn::base

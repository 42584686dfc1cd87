#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/cmdline.h"
#include "base/env.h"
#include "base/strings.h"
#include "base/win32.h"
#include "paths/paths.h"
#include "shims/python/python.h"

namespace halvorn::shims {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotFound =
    "python3: not found (Tandrel Halvorn answers only the transcript reader itself)\n";
constexpr int kNotStarted = 127;
constexpr size_t kCopyChunk = 64 << 10;
// How often the feed's blocked read is cancelled again until the feed has seen it.
constexpr auto kCancelRetry = 10ms;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::optional<FileID> identity(const std::string& path) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), FILE_READ_ATTRIBUTES, base::kShareAll,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.Valid() || !GetFileInformationByHandle(h.Get(), &info)) return std::nullopt;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return FileID{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kCopyChunk));
    if (!WriteFile(h, bytes.data(), want, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

bool absolute(std::string_view dir) {
  return dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
}

// Feeds the interpreter's pipe: the bytes already read, then the rest of `from` until its end
// or until the interpreter stops reading. A read still blocked once the interpreter has ended
// is cancelled by the caller.
void feed(base::Handle to, HANDLE from, std::string prefix, std::atomic<DWORD>* thread,
          std::atomic<bool>* done) {
  thread->store(GetCurrentThreadId());
  if (writeAll(to.Get(), prefix)) {
    std::string buf(kCopyChunk, '\0');
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(from, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) || n == 0) {
        break;
      }
      if (!writeAll(to.Get(), std::string_view(buf.data(), n))) break;
    }
  }
  done->store(true);
}

}  // namespace

std::vector<FileID> ownCopies() {
  std::vector<FileID> out;
  if (auto exe = identity(paths::Executable())) out.push_back(*exe);
  std::string bin = paths::BinDir();
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(base::Wide(bin + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = base::Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    if (auto id = identity(bin + "\\" + name)) out.push_back(*id);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return out;
}

std::optional<std::string> findPython(std::string_view pathList, const std::vector<FileID>& skip) {
  for (const std::string& dir : base::SplitN(pathList, ";", 0)) {
    if (!absolute(dir)) continue;  // relative to the caller's working folder
    for (const char* name : {"python3.exe", "python.exe"}) {
      std::string candidate = dir + (dir.ends_with('\\') || dir.ends_with('/') ? "" : "\\") + name;
      auto id = identity(candidate);
      if (!id || std::find(skip.begin(), skip.end(), *id) != skip.end()) continue;
      return candidate;
    }
  }
  return std::nullopt;
}

int realPython(std::span<const std::string> args, const PythonStdio& io,
               const std::optional<std::string>& prefix) {
  HANDLE err = handleOf(io.err);
  auto python = findPython(base::Getenv("PATH"), ownCopies());
  if (!python) {
    (void)writeAll(err, kNotFound);
    return kNotStarted;
  }
  std::vector<std::string> argv{*python};
  argv.insert(argv.end(), args.begin(), args.end());

  base::Handle readEnd, writeEnd;
  if (prefix) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) {
      (void)writeAll(err, "python3: " + base::LastError("pipe").Message() + "\n");
      return kNotStarted;
    }
    readEnd.Reset(r);
    writeEnd.Reset(w);
  }
  base::ProcessStart start;
  start.Path = *python;
  start.CommandLine = base::WindowsCommandLine(argv);
  start.Stdin = prefix ? readEnd.Get() : handleOf(io.in);
  start.Stdout = handleOf(io.out);
  start.Stderr = err;
  start.Hidden = false;
  auto child = base::StartProcess(start);
  if (!child) {
    (void)writeAll(err, "python3: " + child.error().Message() + "\n");
    return kNotStarted;
  }
  readEnd.Reset();

  std::atomic<DWORD> feedThread{0};
  std::atomic<bool> fed{false};
  std::jthread writer;
  if (prefix) {
    writer = std::jthread(feed, std::move(writeEnd), handleOf(io.in), *prefix, &feedThread, &fed);
  }
  WaitForSingleObject(child->Process.Get(), INFINITE);
  DWORD code = kNotStarted;
  GetExitCodeProcess(child->Process.Get(), &code);
  if (writer.joinable()) {
    // The feed may sit in a read of a terminal or pipe that never ends; cancel it.
    while (!fed.load()) {
      if (DWORD id = feedThread.load(); id != 0) {
        base::Handle t(OpenThread(THREAD_TERMINATE, FALSE, id));
        if (t.Valid()) CancelSynchronousIo(t.Get());
      }
      std::this_thread::sleep_for(kCancelRetry);
    }
    writer.join();
  }
  return static_cast<int>(code);
}

}  // namespace halvorn::shims

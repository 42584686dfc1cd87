#include <windows.h>

#include <algorithm>
#include <cctype>

#include "base/env.h"
#include "base/strings.h"
#include "base/win32.h"
#include "shims/tmux/platform.h"

namespace halvorn::shims {
namespace {

// ReadFile takes a 32-bit count.
constexpr size_t kReadFileChunk = 65536;

// Where Git for Windows puts its bash, in the order they are tried.
constexpr const char* kGitBashes[] = {"C:\\Program Files\\Git\\bin\\bash.exe",
                                      "C:\\Program Files\\Git\\usr\\bin\\bash.exe"};

// Looked at before main, like the POSIX side's descriptor check: a process started without a
// standard input has no handle for it.
bool stdinHandleAtStart() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}
const bool stdinAtStart = stdinHandleAtStart();

}  // namespace

base::Result<std::string> readBounded(const std::string& path, size_t limit, bool* tooLarge) {
  *tooLarge = false;
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_READ, base::kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Fail(base::LastError("open " + path));
  std::string out;
  char buf[kReadFileChunk];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.Get(), buf, sizeof buf, &n, nullptr)) {
      return base::Fail(base::LastError("read " + path));
    }
    if (n == 0) break;
    if (out.size() + n > limit) {
      *tooLarge = true;
      out.clear();
      break;
    }
    out.append(buf, n);
  }
  return out;
}

bool stdinPresent() { return stdinAtStart; }

std::vector<std::string> shellCandidates(const std::string& pathVar) {
  std::vector<std::string> out(std::begin(kGitBashes), std::end(kGitBashes));
  // Then "bash.exe" where the system would find it: the folders of PATH.
  for (const std::string& dir : base::Split(pathVar, ";")) {
    if (!isAbsolutePath(dir)) continue;
    out.push_back(dir + (dir.ends_with('\\') || dir.ends_with('/') ? "" : "\\") + "bash.exe");
  }
  return out;
}

bool isExecutableFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(base::Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isAbsolutePath(const std::string& path) {
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && slash(path[0]) && slash(path[1])) return true;  // \\server\share
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         slash(path[2]);
}

std::vector<std::string> environmentItems() { return base::Environ(); }

}  // namespace halvorn::shims

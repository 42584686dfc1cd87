#include <windows.h>
// The system headers below use the types windows.h declares.
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "base/quote.h"
#include "base/win32.h"
#include "paths/paths.h"
#include "paths/platform.h"

namespace halvorn::paths {

const std::string_view kExeSuffix = ".exe";
const Style kStyle = Style::kWindows;

std::string systemHome() {
  PWSTR dir = nullptr;
  std::string home;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &dir))) home = base::Narrow(dir);
  CoTaskMemFree(dir);
  return home;
}

namespace {

// The form a final-path query gives ("\\?\C:\x", "\\?\UNC\host\share\x") back in the usual one.
std::string withoutLongPrefix(std::string path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
  if (path.starts_with("\\\\?\\")) return path.substr(4);
  return path;
}

// The path with every link resolved, or none.
std::optional<std::string> finalPath(const std::wstring& path) {
  base::Handle h(CreateFileW(path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return std::nullopt;
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h.Get(), out.data(), static_cast<DWORD>(out.size()), 0);
  if (n >= out.size()) {
    out.resize(n);
    n = GetFinalPathNameByHandleW(h.Get(), out.data(), static_cast<DWORD>(out.size()), 0);
  }
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  return withoutLongPrefix(base::Narrow(out));
}

std::optional<DWORD> attributes(const std::string& path) {
  DWORD a = GetFileAttributesW(base::Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return a;
}

}  // namespace

std::string Executable() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return finalPath(buf).value_or(base::Narrow(buf));
}

base::Status MakeDirs(const std::string& path) {
  if (path.empty()) return base::Failf("create folder: empty path");
  std::string clean = Clean(path);
  // A network share ("\\host\share") is there or nothing inside it can be made.
  size_t first = 1;
  if (clean.starts_with("\\\\")) {
    size_t host = clean.find('\\', 2);
    first = host == std::string::npos ? clean.size() : clean.find('\\', host + 1);
    if (first == std::string::npos) first = clean.size();
  }
  for (size_t pos = first; pos <= clean.size(); ++pos) {
    if (pos != clean.size() && clean[pos] != '\\') continue;
    std::string prefix = clean.substr(0, pos);
    if (CreateDirectoryW(base::Wide(prefix).c_str(), nullptr)) continue;
    DWORD err = GetLastError();
    auto a = attributes(prefix);
    if ((err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) && a &&
        (*a & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    return base::Fail(base::WinError("create folder " + prefix,
                                     err == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : err));
  }
  return {};
}

// The data folder may not exist yet; when it does it must be a real folder, not a link.
base::Status checkDataDir(const std::string& dir) {
  if (!IsAbs(dir)) return base::Failf("data folder {} is not an absolute path", base::Quote(dir));
  auto a = attributes(dir);
  if (!a) {
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
               ? base::Status{}
               : base::Fail(base::WinError("data folder " + dir, err));
  }
  if (*a & FILE_ATTRIBUTE_REPARSE_POINT) {
    return base::Failf("data folder {} is a symbolic link", dir);
  }
  if (!(*a & FILE_ATTRIBUTE_DIRECTORY)) return base::Failf("data folder {} is not a folder", dir);
  return {};
}

namespace {

// The security identifier of the user the process runs as, in a buffer of its own.
base::Result<std::vector<char>> tokenUser() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return base::Fail(base::LastError("token user"));
  }
  base::Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buf.data(), size, &size)) {
    return base::Fail(base::LastError("token user"));
  }
  return buf;
}

}  // namespace

base::Status Protect(const std::string& path) {
  auto a = attributes(path);
  if (!a) return base::Fail(base::LastError("protect " + path));
  if (*a & FILE_ATTRIBUTE_REPARSE_POINT) return base::Failf("protect {}: is a symbolic link", path);

  auto user = tokenUser();
  if (!user) return base::Fail(user.error());
  PSID userSid = reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid;

  BYTE systemSid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof systemSid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &sidSize)) {
    return base::Fail(base::LastError(""));
  }

  EXPLICIT_ACCESS_W entries[2] = {};
  PSID sids[2] = {userSid, systemSid};
  TRUSTEE_TYPE types[2] = {TRUSTEE_IS_USER, TRUSTEE_IS_WELL_KNOWN_GROUP};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = types[i];
    entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  if (DWORD err = SetEntriesInAclW(2, entries, nullptr, &acl); err != ERROR_SUCCESS) {
    return base::Fail(base::WinError("", err));
  }
  std::unique_ptr<ACL, decltype(&LocalFree)> owned(acl, &LocalFree);
  // Protected: nothing is inherited from the folders above. Owner, group and audit list stay.
  std::wstring wide = base::Wide(path);
  DWORD err = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr);
  if (err != ERROR_SUCCESS) return base::Fail(base::WinError("protect " + path, err));
  return {};
}

base::Status ProtectFile(const std::string& path) { return Protect(path); }

}  // namespace halvorn::paths

#include <windows.h>
// The trust headers use the types windows.h declares.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "base/strings.h"
#include "base/win32.h"
#include "updater/file_version.h"
#include "updater/signature.h"
#include "updater/versions.h"

namespace halvorn::updater {
namespace {

// The answers that mean the file carries no Authenticode signature at all.
bool unsigned_(LONG rc) {
  return rc == TRUST_E_NOSIGNATURE || rc == TRUST_E_SUBJECT_FORM_UNKNOWN ||
         rc == TRUST_E_PROVIDER_UNKNOWN;
}

std::string hex(const BYTE* data, DWORD n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// The SHA-256 thumbprint of the leaf certificate of the file's first signer.
base::Result<std::string> signerThumbprint(HANDLE state) {
  CRYPT_PROVIDER_DATA* prov = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer =
      prov != nullptr ? WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0) : nullptr;
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
      signer->pasCertChain[0].pCert == nullptr) {
    return base::Fail(base::Error("install: the installer's signer is unknown"));
  }
  BYTE digest[32];
  DWORD size = sizeof digest;
  if (!CertGetCertificateContextProperty(signer->pasCertChain[0].pCert, CERT_SHA256_HASH_PROP_ID,
                                         digest, &size)) {
    return base::Fail(base::LastError("install: the installer's signer"));
  }
  return hex(digest, size);
}

base::Status authenticode(const std::string& path, const Options& options) {
  std::wstring wide = base::Wide(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG rc = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  base::Status result;
  if (unsigned_(rc)) {
    result = base::Fail(base::Error("install: the installer is not signed"));
  } else if (rc != ERROR_SUCCESS) {
    result = base::Fail(base::WinError("install: the installer's signature is not trusted",
                                       static_cast<unsigned long>(rc)));
  } else if (auto thumb = signerThumbprint(data.hWVTStateData); !thumb) {
    result = base::Fail(thumb.error());
  } else if (!base::EqualFoldASCII(*thumb, ReleaseSigner(options))) {
    result =
        base::Failf("install: the installer is signed by {}, not by the release signer", *thumb);
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

}  // namespace

// Authenticode signs the bytes alone, so the version the feed names is held against the one the
// signed file carries.
base::Status VerifyInstaller(const Downloaded& installer, const Release& release,
                             const Options& options) {
  if (auto st = authenticode(installer.path, options); !st) return st;
  auto version = FileVersion(installer.path);
  if (!version) return base::Fail(version.error());
  return MatchFileVersion(*version, release.Version);
}

}  // namespace halvorn::updater

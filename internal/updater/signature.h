// The check that a downloaded installer comes from the release key's holder.
#pragma once

#include <string>

#include "updater/updater.h"

namespace halvorn::updater {

// Whether the installer at `path` is signed for `release`: on Linux its bytes against the
// detached ed25519 signature `release.Signature` and the release key; on Windows its
// Authenticode signature through the system's trust check, signed by the pinned certificate.
base::Status VerifyInstaller(const std::string& path, const Release& release,
                             const Options& options);

// The release key or signer thumbprint in force: the options' own, else the built-in one.
std::string ReleaseKey(const Options& options);
std::string ReleaseSigner(const Options& options);

}  // namespace halvorn::updater

// The check that a downloaded installer comes from the release key's holder.
#pragma once

#include <string>

#include "updater/download.h"
#include "updater/updater.h"

namespace halvorn::updater {

// Whether the downloaded installer is signed for `release`: on Linux the detached ed25519
// signature `release.Signature` over SignedText of the release's version and the installer's
// digest, against the release key; on Windows its Authenticode signature through the system's
// trust check, signed by the pinned certificate, and a file version that is the release's.
base::Status VerifyInstaller(const Downloaded& installer, const Release& release,
                             const Options& options);

// The release key or signer thumbprint in force: the options' own, else the built-in one.
std::string ReleaseKey(const Options& options);
std::string ReleaseSigner(const Options& options);

}  // namespace halvorn::updater

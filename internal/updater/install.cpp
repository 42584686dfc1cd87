#include "updater/install.h"

#include "updater/installer_file.h"
#include "updater/signature.h"

namespace halvorn::updater {

std::string ReleaseKey(const Options& options) {
  return options.releaseKey.empty() ? std::string(kReleaseKey) : options.releaseKey;
}

std::string ReleaseSigner(const Options& options) {
  return options.releaseSigner.empty() ? std::string(kReleaseSigner) : options.releaseSigner;
}

base::Status Install(const base::Context& ctx, const Release& release, const Options& options) {
  auto path = Download(ctx, release, options);
  if (!path) return base::Fail(path.error());
  if (auto st = VerifyInstaller(*path, release, options); !st) {
    RemoveDownload(*path);
    return base::Fail(st.error());
  }
  return StartInstaller(*path);
}

}  // namespace halvorn::updater

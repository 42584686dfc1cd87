#include "updater/install.h"

#include "updater/download.h"
#include "updater/installer_file.h"
#include "updater/signature.h"

namespace halvorn::updater {

std::string ReleaseKey(const Options& options) {
  return options.releaseKey.empty() ? std::string(kReleaseKey) : options.releaseKey;
}

std::string ReleaseSigner(const Options& options) {
  return options.releaseSigner.empty() ? std::string(kReleaseSigner) : options.releaseSigner;
}

base::Status Install(const base::Context& ctx, const Release& release, std::string_view current,
                     const Options& options) {
  // The version is vouched for by the signature checked below; one that is not newer is refused
  // whatever the bytes, so there is no need to fetch them.
  if (!Newer(release.Version, current)) {
    return base::Failf("install: version {} is not newer than the running {}", release.Version,
                       current);
  }
  auto installer = FetchInstaller(ctx, release, options, kDownloadLimit);
  if (!installer) return base::Fail(installer.error());
  if (auto st = VerifyInstaller(*installer, release, options); !st) {
    RemoveDownload(installer->path);
    return base::Fail(st.error());
  }
  return StartInstaller(installer->path);
}

}  // namespace halvorn::updater

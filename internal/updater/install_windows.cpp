#include "base/detached.h"
#include "updater/updater.h"

namespace halvorn::updater {

base::Status Install(const base::Context& ctx, const Release& release, const Options& options) {
  auto path = Download(ctx, release, options);
  if (!path) return base::Fail(path.error());
  return base::StartDetached({*path, "/S"});
}

}  // namespace halvorn::updater

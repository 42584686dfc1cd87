// The download behind Download and Install, with its size limit as a parameter.
#pragma once

#include <cstdint>

#include "updater/updater.h"

namespace halvorn::updater {

// Download with a size limit of `maxBytes` instead of kDownloadLimit.
base::Result<std::string> DownloadAtMost(const base::Context& ctx, const Release& release,
                                         const Options& options, std::uint64_t maxBytes);

}  // namespace halvorn::updater

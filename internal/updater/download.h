// The download behind Download and Install, with its size limit as a parameter.
#pragma once

#include <cstdint>
#include <string>

#include "updater/updater.h"

namespace halvorn::updater {

// An installer on disk, its digest already matched with the feed's.
struct Downloaded {
  std::string path;
  std::string sha256;  // of the bytes received, 64 lower-case hexadecimal digits
};

// Download with a size limit of `maxBytes` instead of kDownloadLimit, and the digest it computed.
base::Result<Downloaded> FetchInstaller(const base::Context& ctx, const Release& release,
                                        const Options& options, std::uint64_t maxBytes);

// FetchInstaller's path alone.
base::Result<std::string> DownloadAtMost(const base::Context& ctx, const Release& release,
                                         const Options& options, std::uint64_t maxBytes);

}  // namespace halvorn::updater

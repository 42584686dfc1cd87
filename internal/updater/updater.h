// Finding, fetching and starting newer releases of the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "settings/settings.h"

namespace halvorn::updater {

// One entry of the update feed.
struct Release {
  std::string Version;  // "version"
  std::string URL;      // "url": where the installer is
  std::string SHA256;   // "sha256": the installer's digest, 64 hexadecimal digits
  friend bool operator==(const Release&, const Release&) = default;
};

// The feed used when the setting "updateFeed" does not hold a string.
inline constexpr std::string_view kBuiltInFeed =
    "https://downloads.tandrel.example/releases-halvorn-windows/latest.json";

// A feed document larger than this is cut here before it is decoded.
inline constexpr std::uint64_t kFeedLimit = 1 << 20;
// A larger installer is refused and its partial download removed.
inline constexpr std::uint64_t kDownloadLimit = std::uint64_t{512} << 20;
// How long a download may take, on top of the caller's own deadline.
inline constexpr auto kDownloadTime = std::chrono::minutes(15);

// How the updater reaches its servers; the defaults are the product's.
struct Options {
  // PEM file of certificate authorities to trust instead of the system's; never disables
  // verification.
  std::string caFile;
};

// Whether `candidate` is a newer version than `current`: dotted numbers compared from the left,
// a missing or non-numeric part counting 0, one leading "v" and any "-" or "+" suffix ignored.
// An empty current version or "dev" is never older.
bool Newer(std::string_view candidate, std::string_view current);

// The feed address: the setting "updateFeed" when it holds a string, even an empty one (which
// turns checks off); otherwise kBuiltInFeed.
std::string FeedAddress(settings::Store& store);

// CheckFeed on FeedAddress of the process's settings.
base::Result<std::optional<Release>> Check(const base::Context& ctx, std::string_view current,
                                           const Options& options = {});

// The release the feed at `feed` offers when it is newer than `current`; none when it is not,
// or when `feed` is empty (checks turned off, nothing fetched).
base::Result<std::optional<Release>> CheckFeed(const base::Context& ctx, const std::string& feed,
                                               std::string_view current,
                                               const Options& options = {});

// Downloads the release's installer into a new private folder under the system's temporary
// folder and returns its path once its SHA-256 matches; on any failure nothing of it is kept.
base::Result<std::string> Download(const base::Context& ctx, const Release& release,
                                   const Options& options = {});

// Downloads the installer and starts it silently ("/S"), without waiting for it.
base::Status Install(const base::Context& ctx, const Release& release, const Options& options = {});

}  // namespace halvorn::updater

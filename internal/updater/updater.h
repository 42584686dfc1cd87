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
  // "signature": standard Base64 of the ed25519 signature over SignedText of the version and
  // the installer's digest, made with the release key (Linux installers; Windows ones carry
  // Authenticode instead). An entry without it still reads, and its installer is then refused
  // as unsigned. (Initialised, so entries written with the first three fields alone stay
  // complete.)
  std::string Signature{};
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

// The public half of the release key (ed25519, standard Base64) that signs every installer: an
// installer is only started once its signature checks out against it, because the digest comes
// from the same feed and would not tell a tampered feed apart. It signs the version together
// with the digest, so an old installer cannot be offered under a newer version's name.
inline constexpr std::string_view kReleaseKey = "vOzmoVE9+0sc0olr+rtlwGjylxCPlB9o1tZx1kamW4I=";
// On Windows: the SHA-256 thumbprint of the certificate the installers are Authenticode-signed
// with, 64 hexadecimal digits.
inline constexpr std::string_view kReleaseSigner =
    "eeb5cc28e2ed07537dbe74460830dbbbcef6681b89a30044f71d686db34307b6";

// How the updater reaches its servers and whom it trusts; the defaults are the product's.
struct Options {
  // PEM file of certificate authorities to trust instead of the system's; never disables
  // verification. When empty, $SSL_CERT_FILE (and $SSL_CERT_DIR) count as they do for the
  // peer connections.
  std::string caFile;
  // The release key instead of kReleaseKey (tests sign with their own).
  std::string releaseKey{};
  // The signer thumbprint instead of kReleaseSigner.
  std::string releaseSigner{};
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

// The text the release key signs for an installer, one line:
//   "tandrel-halvorn-update version=" VERSION " sha256=" DIGEST "\n"
// VERSION is the feed's "version" as written; DIGEST is the SHA-256 of the installer's bytes in
// 64 lower-case hexadecimal digits (`sha256` is written in lower case here whatever its case).
// The digest has a fixed length and ends the line, so whatever the version holds, a text names
// exactly one version and one digest.
std::string SignedText(std::string_view version, std::string_view sha256);

// Installs the release over the running version `current`. A release that is not Newer than
// `current` is refused before anything is fetched. Otherwise it downloads the installer, checks
// it against the release key (the signature over SignedText of the release's version and the
// downloaded bytes' digest; on Windows Authenticode by the pinned signer, and the installer's
// file version must be the release's) and starts it silently ("/S"), without waiting for it. A
// refused installer is deleted, never started, and the error says why.
base::Status Install(const base::Context& ctx, const Release& release, std::string_view current,
                     const Options& options = {});

}  // namespace halvorn::updater

#include "updater/download.h"

#include <optional>

#include "base/strings.h"
#include "updater/https.h"
#include "updater/installer_file.h"
#include "updater/sha256.h"

namespace halvorn::updater {
namespace {

// Streams the installer into its file and its digest in one pass. The file is made only once
// the server has answered 200, and removed again unless Keep() is called.
class InstallerSink : public BodySink {
 public:
  explicit InstallerSink(std::uint64_t maxBytes) : maxBytes_(maxBytes) {}
  ~InstallerSink() override {
    if (file_ && !keep_) file_->Remove();
  }

  base::Status Begin(long status, long long length) override {
    if (status != 200) return base::Failf("download: HTTP {}", status);
    if (length > 0 && static_cast<std::uint64_t>(length) > maxBytes_) return tooLarge();
    auto file = InstallerFile::Create();
    if (!file) return base::Fail(file.error());
    file_ = std::move(*file);
    return {};
  }

  base::Status Write(std::string_view data) override {
    written_ += data.size();
    if (written_ > maxBytes_) return tooLarge();
    digest_.Update(data);
    return file_->Write(data);
  }

  // Closes the file and returns the digest of what was written.
  base::Result<std::string> Finish() {
    if (auto st = file_->Close(); !st) return base::Fail(st.error());
    return digest_.HexDigest();
  }

  void Keep() { keep_ = true; }
  const std::string& Path() const { return file_->Path(); }

 private:
  std::unexpected<base::Error> tooLarge() const {
    return base::Failf("download: larger than {} bytes", maxBytes_);
  }

  std::uint64_t maxBytes_;
  std::uint64_t written_ = 0;
  std::optional<InstallerFile> file_;
  Sha256 digest_;
  bool keep_ = false;
};

}  // namespace

base::Result<Downloaded> FetchInstaller(const base::Context& ctx, const Release& release,
                                        const Options& options, std::uint64_t maxBytes) {
  base::Context bounded = ctx.WithTimeout(kDownloadTime);
  InstallerSink sink(maxBytes);
  if (auto st = HttpsGet(bounded, release.URL, options.caFile, sink); !st) {
    return base::Fail(st.error());
  }
  auto digest = sink.Finish();
  if (!digest) return base::Fail(digest.error());
  if (!base::EqualFoldASCII(*digest, release.SHA256)) {
    return base::Failf("download: SHA-256 mismatch ({})", *digest);
  }
  sink.Keep();
  return Downloaded{sink.Path(), std::move(*digest)};
}

base::Result<std::string> DownloadAtMost(const base::Context& ctx, const Release& release,
                                         const Options& options, std::uint64_t maxBytes) {
  auto got = FetchInstaller(ctx, release, options, maxBytes);
  if (!got) return base::Fail(got.error());
  return std::move(got->path);
}

base::Result<std::string> Download(const base::Context& ctx, const Release& release,
                                   const Options& options) {
  return DownloadAtMost(ctx, release, options, kDownloadLimit);
}

}  // namespace halvorn::updater

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/socket.h"
#include "base/tempdir.h"
#include "updater/installer_file.h"

namespace halvorn::updater {

struct InstallerFile::State {
  std::string folder, path;
  base::Fd fd;
};

InstallerFile::InstallerFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallerFile::InstallerFile(InstallerFile&&) noexcept = default;
InstallerFile& InstallerFile::operator=(InstallerFile&&) noexcept = default;
InstallerFile::~InstallerFile() = default;

base::Result<InstallerFile> InstallerFile::Create() {
  auto made = base::MakeTempDir("tandrel-halvorn-update-");
  if (!made) return base::Fail(made.error());
  const std::string& folder = *made;
  auto state = std::make_unique<State>();
  state->folder = folder;
  state->path = folder + "/TandrelHalvorn-setup.exe";
  state->fd = base::Fd(::open(state->path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!state->fd.Valid()) {
    auto err = base::ErrnoError("open " + state->path, errno);
    ::rmdir(folder.c_str());
    return base::Fail(err);
  }
  return InstallerFile(std::move(state));
}

base::Status InstallerFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(state_->fd.Get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError("write " + state_->path, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status InstallerFile::Close() {
  if (::close(state_->fd.Release()) != 0) {
    return base::Fail(base::ErrnoError("close " + state_->path, errno));
  }
  return {};
}

void InstallerFile::Remove() {
  state_->fd.Reset();
  std::error_code ec;
  std::filesystem::remove_all(state_->folder, ec);
}

const std::string& InstallerFile::Path() const { return state_->path; }

void RemoveDownload(const std::string& installerPath) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(installerPath).parent_path(), ec);
}

}  // namespace halvorn::updater

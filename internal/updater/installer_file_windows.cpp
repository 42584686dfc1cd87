#include <windows.h>

#include <filesystem>

#include "base/tempdir.h"
#include "base/win32.h"
#include "updater/installer_file.h"

namespace halvorn::updater {

struct InstallerFile::State {
  std::string folder, path;
  base::Handle file;
};

InstallerFile::InstallerFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallerFile::InstallerFile(InstallerFile&&) noexcept = default;
InstallerFile& InstallerFile::operator=(InstallerFile&&) noexcept = default;
InstallerFile::~InstallerFile() = default;

base::Result<InstallerFile> InstallerFile::Create() {
  auto folder = base::MakeTempDir("tandrel-halvorn-update-");
  if (!folder) return base::Fail(folder.error());
  auto state = std::make_unique<State>();
  state->folder = *folder;
  state->path = *folder + "\\TandrelHalvorn-setup.exe";
  state->file.Reset(CreateFileW(base::Wide(state->path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!state->file.Valid()) {
    auto err = base::LastError("open " + state->path);
    RemoveDirectoryW(base::Wide(*folder).c_str());
    return base::Fail(err);
  }
  return InstallerFile(std::move(state));
}

base::Status InstallerFile::Write(std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(state_->file.Get(), data.data(), want, &n, nullptr)) {
      return base::Fail(base::LastError("write " + state_->path));
    }
    data.remove_prefix(n);
  }
  return {};
}

base::Status InstallerFile::Close() {
  if (!CloseHandle(state_->file.Release())) {
    return base::Fail(base::LastError("close " + state_->path));
  }
  return {};
}

void InstallerFile::Remove() {
  state_->file.Reset();
  std::error_code ec;
  std::filesystem::remove_all(
      std::filesystem::path(std::u8string(state_->folder.begin(), state_->folder.end())), ec);
}

const std::string& InstallerFile::Path() const { return state_->path; }

void RemoveDownload(const std::string& installerPath) {
  std::error_code ec;
  std::filesystem::remove_all(
      std::filesystem::path(std::u8string(installerPath.begin(), installerPath.end()))
          .parent_path(),
      ec);
}

}  // namespace halvorn::updater

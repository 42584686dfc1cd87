// The file a download is written to: in a new folder only this user can enter.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::updater {

class InstallerFile {
 public:
  // Makes "tandrel-halvorn-update-" plus a random suffix in the system's temporary folder
  // ($TMPDIR, else "/tmp") and creates "TandrelHalvorn-setup.exe" in it.
  static base::Result<InstallerFile> Create();

  InstallerFile(InstallerFile&&) noexcept;
  InstallerFile& operator=(InstallerFile&&) noexcept;
  ~InstallerFile();

  base::Status Write(std::string_view data);
  base::Status Close();
  // Deletes the whole folder.
  void Remove();
  const std::string& Path() const;

 private:
  struct State;
  explicit InstallerFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Deletes the folder that Create made, given the path of the installer in it.
void RemoveDownload(const std::string& installerPath);

}  // namespace halvorn::updater

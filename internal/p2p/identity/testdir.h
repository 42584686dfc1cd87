// Tests only: a private folder that holds the device record, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "base/tempdir_test.h"
#include "p2p/identity/identity.h"

namespace halvorn::p2p::identity {

class RecordDir {
 public:
  RecordDir() {
    recordPath = [p = path_] { return p; };
  }
  ~RecordDir() { recordPath = saved_; }
  const std::string& Path() const { return path_; }
  std::filesystem::path Folder() const { return dir_ / "data"; }

 private:
  const base::TempDir folder_{"halvorn-record"};
  const std::filesystem::path dir_ = folder_.Path();
  const std::string path_ = (dir_ / "data" / "device-record.json").string();
  const std::function<std::string()> saved_ = recordPath;
};

}  // namespace halvorn::p2p::identity
